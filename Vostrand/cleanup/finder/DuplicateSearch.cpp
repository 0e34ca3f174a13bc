#include "Vostrand/cleanup/finder/DuplicateSearch.h"

#include "Vostrand/cleanup/finder/ContentReader.h"
#include "Vostrand/cleanup/finder/PrefixReadPool.h"

#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

// The search, step by step:
//  1. Walk the tree below the root depth first in stored child order; every non-folder of at least 1024 bytes joins
//     the bucket of its exact size. No file is opened during the walk.
//  2. Buckets of two or more are the candidates (in the order their first file was met). None: completed, empty.
//  3. progress(0, candidates, 0, 0); then per bucket the prefix stage (every candidate counts as examined, read or
//     not; progress at most every 200 ms), then grouping: names of one file collapse into the first name met; equal
//     prefix digests of files up to 65,536 bytes are a group; larger ones must also agree on the rest.
//  4. Groups are ordered by the walk position of their first file, then stably by waste, largest first; a final
//     progress with every candidate examined, then completed.
// Cancellation is checked before each bucket, each candidate, each prefix group, each full read and each 1 MiB
// block; once seen, nothing but cancelled is sent.
namespace vostrand {

namespace {

constexpr std::chrono::milliseconds kProgressInterval {200};

struct Bucket {
    std::uint64_t size = 0;
    std::size_t first = 0; // into the flat candidate list
    std::size_t count = 0;
};

struct Member {
    const FileNode* node = nullptr;
    FileIdentity identity;
    Digest prefix {};
    std::size_t walkIndex = 0;
    FileStamp stamp;
};

struct FormedGroup {
    std::size_t walkIndex = 0;
    DuplicateGroup group;
};

class Search {
public:
    Search(const FileTreePtr& tree, const FileNode& root, DuplicateSink& sink, const DuplicateSearch::Settings& s)
        : m_tree(tree), m_root(root), m_sink(sink), m_settings(s)
    {
    }

    ~Search()
    {
        if (m_rootFd >= 0)
            ::close(m_rootFd);
    }

    void run()
    {
        collect();
        const auto toExamine = static_cast<std::int64_t>(m_candidates.size());
        if (toExamine == 0) {
            m_sink.finish(DuplicateScanCompleted {});
            return;
        }
        m_progress.filesToExamine = toExamine;
        m_sink.send(m_progress);
        m_rootFd = ::open(m_tree->rootPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        std::unique_ptr<PrefixReadPool> pool;
        if (m_settings.mode == DuplicateSearch::Mode::fast)
            pool = std::make_unique<PrefixReadPool>(m_candidates, m_rootFd, m_settings.readsInFlight, m_prefixBytes,
                                                    [this] { return stopped(); });
        for (const Bucket& bucket : m_buckets) {
            if (stopped() || !searchBucket(bucket, pool.get())) {
                // The pool's readers ask stopped(), which reads the sink that cancel() finishes: join them first.
                pool.reset();
                return cancel();
            }
        }
        pool.reset();
        if (stopped() || !runDeferred())
            return cancel();

        std::stable_sort(m_formed.begin(), m_formed.end(),
                         [](const FormedGroup& a, const FormedGroup& b) { return a.walkIndex < b.walkIndex; });
        std::stable_sort(m_formed.begin(), m_formed.end(), [](const FormedGroup& a, const FormedGroup& b) {
            return a.group.wastedBytes() > b.group.wastedBytes();
        });
        DuplicateScanCompleted completed;
        completed.groups.reserve(m_formed.size());
        for (FormedGroup& formed : m_formed)
            completed.groups.push_back(std::move(formed.group));
        m_progress.filesExamined = toExamine;
        m_sink.send(m_progress);
        m_sink.finish(std::move(completed));
    }

private:
    bool stopped() const { return m_sink.isCancelled() || (m_settings.cancelled && m_settings.cancelled()); }

    void cancel() { m_sink.finish(DuplicateScanCancelled {}); }

    void collect()
    {
        std::unordered_map<std::uint64_t, std::size_t> bucketOfSize;
        std::vector<std::vector<std::pair<const FileNode*, std::size_t>>> members;
        std::vector<std::uint64_t> sizes;
        std::vector<const FileNode*> stack {&m_root};
        std::size_t walkIndex = 0;
        while (!stack.empty()) {
            const FileNode* node = stack.back();
            stack.pop_back();
            if (node->isDirectory()) {
                const auto children = node->children();
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    stack.push_back(&*it);
                continue;
            }
            if (node->size() < 1024)
                continue;
            auto [it, inserted] = bucketOfSize.emplace(node->size(), members.size());
            if (inserted) {
                members.emplace_back();
                sizes.push_back(node->size());
            }
            members[it->second].emplace_back(node, walkIndex++);
        }
        for (std::size_t b = 0; b < members.size(); ++b) {
            if (members[b].size() < 2)
                continue;
            m_buckets.push_back({sizes[b], m_candidates.size(), members[b].size()});
            for (const auto& [node, index] : members[b]) {
                m_candidates.push_back(node);
                m_walkIndex.push_back(index);
            }
        }
    }

    void examined()
    {
        ++m_progress.filesExamined;
        const platform::Clock::TimePoint now = m_settings.clock->now();
        std::optional<platform::Clock::TimePoint>& last = *m_settings.lastEmit;
        if (!last || now - *last >= kProgressInterval) {
            last = now;
            m_sink.send(m_progress);
        }
    }

    // False when cancellation was seen.
    bool searchBucket(const Bucket& bucket, PrefixReadPool* pool)
    {
        std::vector<PrefixResult> results(bucket.count);
        for (std::size_t i = 0; i < bucket.count; ++i) {
            if (stopped())
                return false;
            const std::size_t index = bucket.first + i;
            results[i] = pool ? pool->take(index) : readPrefix(m_reader, m_rootFd, *m_candidates[index], m_prefixBytes);
            examined();
        }

        // One member per file, named by its first name in walk order; then members by prefix digest.
        std::vector<Member> distinct;
        std::map<FileIdentity, std::size_t> seen;
        for (std::size_t i = 0; i < bucket.count; ++i) {
            const PrefixResult* result = &results[i];
            if (result->state == PrefixResult::State::alias)
                result = &results[result->claimant - bucket.first];
            if (result->state != PrefixResult::State::read)
                continue;
            if (!seen.emplace(result->identity, distinct.size()).second)
                continue;
            distinct.push_back({m_candidates[bucket.first + i], result->identity, result->digest,
                                m_walkIndex[bucket.first + i], result->stamp});
        }
        for (const std::vector<Member>& same : groupBy(distinct, [](const Member& m) { return m.prefix; })) {
            if (stopped())
                return false;
            if (bucket.size <= m_prefixBytes) {
                form(bucket.size, same);
            } else if (pool) {
                m_deferred.push_back({bucket.size, same});
            } else {
                ContentReader::StopCheck stop = [this] { return stopped(); };
                const auto equal = compareRest(m_reader, m_rootFd, bucket.size, same, 0, stop);
                if (!equal)
                    return false;
                for (const std::vector<Member>& group : *equal)
                    form(bucket.size, group);
            }
        }
        return true;
    }

    // Members sharing a key, groups of two or more only, in the order their first member came.
    template <class KeyOf>
    static std::vector<std::vector<Member>> groupBy(const std::vector<Member>& members, KeyOf keyOf)
    {
        std::vector<std::vector<Member>> groups;
        std::unordered_map<Digest, std::size_t, DigestHash> indexOf;
        for (const Member& member : members) {
            auto [it, inserted] = indexOf.emplace(keyOf(member), groups.size());
            if (inserted)
                groups.emplace_back();
            groups[it->second].push_back(member);
        }
        std::erase_if(groups, [](const std::vector<Member>& g) { return g.size() < 2; });
        return groups;
    }

    static ContentReader::File reopen(ContentReader& reader, int rootFd, const Member& member)
    {
        ContentReader::File file = reader.open(rootFd, relativePath(*member.node), member.node->size());
        // Another file now under that name is not the one whose prefix was read.
        return file && file.identity() == member.identity ? std::move(file) : ContentReader::File();
    }

    // The subsets of `same` (files whose first `from` bytes are known equal, larger than that) whose whole contents
    // are equal; nothing when `stop` fired. With `from` 0 (the reference mode) every member is digested whole.
    // Otherwise a pair is compared block by block from `from` up to the first difference, and more members are
    // digested from there on.
    static std::optional<std::vector<std::vector<Member>>> compareRest(ContentReader& reader, int rootFd,
                                                                      std::uint64_t size,
                                                                      const std::vector<Member>& same,
                                                                      std::uint64_t from,
                                                                      const ContentReader::StopCheck& stop)
    {
        const bool fast = from > 0;
        if (fast && same.size() == 2) {
            const ContentReader::File a = reopen(reader, rootFd, same[0]);
            const ContentReader::File b = reopen(reader, rootFd, same[1]);
            const std::optional<bool> equal = reader.sameFrom(a, b, from, size, stop);
            if (stop())
                return std::nullopt;
            if (equal.value_or(false))
                return std::vector<std::vector<Member>> {same};
            return std::vector<std::vector<Member>> {};
        }
        std::vector<Member> hashed;
        for (const Member& member : same) {
            if (stop())
                return std::nullopt;
            const ContentReader::File file = reopen(reader, rootFd, member);
            auto digest = reader.hashFrom(file, from, size, stop);
            if (stop())
                return std::nullopt;
            if (!digest)
                continue;
            hashed.push_back(member);
            hashed.back().prefix = *digest; // from here on the key is the digest of the rest
        }
        return groupBy(hashed, [](const Member& m) { return m.prefix; });
    }

    // The deferred full stages of the fast mode, on as many threads as prefix reads were in flight, each with its
    // own reader; groups are formed in the order the stages were deferred. False when cancellation was seen.
    bool runDeferred()
    {
        std::vector<std::optional<std::vector<std::vector<Member>>>> results(m_deferred.size());
        std::atomic<std::size_t> next {0};
        const ContentReader::StopCheck stop = [this] { return stopped(); };
        {
            std::vector<std::jthread> threads;
            const int count = std::max(1, std::min<int>(m_settings.readsInFlight, static_cast<int>(m_deferred.size())));
            for (int t = 0; t < count; ++t) {
                threads.emplace_back([&] {
                    ContentReader reader;
                    for (std::size_t i = next++; i < m_deferred.size() && !stop(); i = next++)
                        results[i] = compareRest(reader, m_rootFd, m_deferred[i].size, m_deferred[i].members,
                                                 m_prefixBytes, stop);
                });
            }
        }
        if (stopped())
            return false;
        for (std::size_t i = 0; i < m_deferred.size(); ++i) {
            if (!results[i])
                return false;
            for (const std::vector<Member>& group : *results[i])
                form(m_deferred[i].size, group);
        }
        return true;
    }

    void form(std::uint64_t size, const std::vector<Member>& members)
    {
        FormedGroup formed;
        formed.walkIndex = members.front().walkIndex;
        DuplicateGroup& group = formed.group;
        group.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        group.sizeBytes = size;
        group.tree = m_tree;
        for (const Member& member : members) {
            group.files.push_back(member.node);
            group.identities.push_back(member.identity);
            group.stamps.push_back(member.stamp);
        }
        ++m_progress.groupsFound;
        m_progress.bytesWasted += group.wastedBytes();
        m_formed.push_back(std::move(formed));
    }

    const FileTreePtr& m_tree;
    const FileNode& m_root;
    DuplicateSink& m_sink;
    const DuplicateSearch::Settings& m_settings;

    std::vector<Bucket> m_buckets;
    std::vector<const FileNode*> m_candidates; // bucket by bucket
    std::vector<std::size_t> m_walkIndex;      // of each candidate
    std::vector<FormedGroup> m_formed;
    struct Deferred {
        std::uint64_t size = 0;
        std::vector<Member> members;
    };
    std::vector<Deferred> m_deferred; // full stages the fast mode runs after the prefix stage
    DuplicateScanProgress m_progress;
    ContentReader m_reader;
    int m_rootFd = -1;
    // The fast mode reads a small sample first and compares the rest of the files that agree on it.
    const std::size_t m_prefixBytes = m_settings.mode == DuplicateSearch::Mode::fast ? ContentReader::kSampleBytes
                                                                                     : ContentReader::kPrefixBytes;
};

} // namespace

void DuplicateSearch::run(const FileTreePtr& tree, const FileNode& root, DuplicateSink& sink, const Settings& settings)
{
    Search(tree, root, sink, settings).run();
}

} // namespace vostrand
