/*
 * Opens candidate files and hashes their first bytes on several threads while the owner collects
 * the results by index. Workers draw indices from m_next, store into m_results and raise the
 * m_done flag; take() sleeps only if that flag is still down. Claims by file identity keep a file
 * with several names from being read twice.
 */
#include "Vostrand/cleanup/finder/PrefixReadPool.h"

namespace vostrand {

PrefixResult readPrefix(ContentReader& reader, int rootFd, const FileNode& node, std::size_t bytes,
                        const ClaimFile& claim)
{
    PrefixResult result;
    ContentReader::File file = reader.open(rootFd, relativePath(node), node.size());
    if (!file)
        return result;
    // Set before the claim and the read, so an alias or a failed read still carries identity and
    // stamp.
    result.identity = file.identity();
    result.stamp = file.stamp();
    if (claim) {
        if (auto claimant = claim(result.identity)) {
            result.state = PrefixResult::State::alias;
            result.claimant = *claimant;
            return result;
        }
    }
    if (auto digest = reader.hashPrefix(file, node.size(), bytes)) {
        result.state = PrefixResult::State::read;
        result.digest = *digest;
    }
    return result;
}

PrefixReadPool::PrefixReadPool(const std::vector<const FileNode*>& candidates, int rootFd, int threads,
                               std::size_t bytes, std::function<bool()> stopped)
    : m_candidates(candidates)
    , m_rootFd(rootFd)
    , m_bytes(bytes)
    , m_stopped(std::move(stopped))
    , m_results(candidates.size())
    , m_done(new std::atomic<bool>[candidates.size()])
{
    for (std::size_t i = 0; i < candidates.size(); ++i)
        m_done[i] = false;
    const int count = std::max(1, threads);
    m_workersLeft = static_cast<std::size_t>(count);
    m_threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this] { work(); });
}

PrefixReadPool::~PrefixReadPool()
{
    m_quit = true;
    m_threads.clear(); // joins
}

void PrefixReadPool::work()
{
    ContentReader reader;
    for (;;) {
        const std::size_t index = m_next.fetch_add(1);
        if (index >= m_candidates.size() || m_quit || m_stopped())
            break;
        const PrefixResult result = readPrefix(reader, m_rootFd, *m_candidates[index], m_bytes,
                                               [&](FileIdentity identity) -> std::optional<std::size_t> {
                                                   std::lock_guard lock(m_claimMutex);
                                                   // The first thread to claim wins, so the claimant
                                                   // can have the higher index: if candidate 5 is
                                                   // opened before candidate 3 of the same file, 3
                                                   // becomes an alias of 5.
                                                   auto [it, inserted] = m_claims.emplace(identity, index);
                                                   if (inserted)
                                                       return std::nullopt;
                                                   return it->second;
                                               });
        m_results[index] = result;
        // The flag goes up before m_waitingFor is read, while take() announces its index before
        // testing the flag. With sequentially consistent atomics at least one side sees the other,
        // so no wake-up is missed.
        m_done[index] = true;
        if (m_waitingFor == index)
            wake();
    }
    --m_workersLeft;
    // take() may be waiting for an index that will not be read; the last worker out has to release
    // it.
    wake();
}

void PrefixReadPool::wake()
{
    {
        // Passing through the mutex keeps the notify from falling between take()'s test and its
        // sleep.
        std::lock_guard lock(m_wakeMutex);
    }
    m_ready.notify_all();
}

PrefixResult PrefixReadPool::take(std::size_t index)
{
    if (!m_done[index]) {
        std::unique_lock lock(m_wakeMutex);
        m_waitingFor = index;
        m_ready.wait(lock, [&] { return m_done[index] || m_workersLeft == 0; });
        m_waitingFor = SIZE_MAX;
    }
    return m_done[index] ? m_results[index] : PrefixResult {};
}

} // namespace vostrand
