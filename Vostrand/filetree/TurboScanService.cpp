#include "Vostrand/filetree/TurboScanService.h"

#include "Platform/SignalStack.h"

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/SubtreeWalker.h"
#include "Vostrand/filetree/VolumeProbe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>

#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

using ScanEntryRules::EntryAction;
using ScanEntryRules::EntryFacts;
using ScanEntryRules::EntryType;

constexpr std::int64_t kProgressInterval = 1000;
// Workers add their counts to the shared totals in batches, so the totals' lock is not taken per entry.
constexpr std::int64_t kFlushInterval = 64;

// One piece of work: a top-level item, or a folder handed off by another walk.
struct Task {
    enum class Kind {
        folder,      // a top-level folder, walked
        package,     // a top-level package, walked and folded into one file node
        otherDevice, // a top-level folder on another file system: its own entry size, not entered
        handedOff,   // a folder met by another walk, walked here and grafted back into `parent`'s `node`
    };

    Kind kind = Kind::folder;
    std::string path;
    std::string name;
    bool isPackage = false;  // otherDevice: shown as a package
    std::uint64_t ownSize = 0; // otherDevice: the folder's own entry size
    std::vector<FolderIdentity> outerFolders;
    Task* family = nullptr; // the top-level task whose subtree this is (itself for a top-level task)
    Task* parent = nullptr;
    FileTreeBuilder::Ref node = 0;
    std::size_t bucket = 0;

    std::unique_ptr<FileTreeBuilder> result; // null: nothing to show (the item vanished)
    FileTreeBuilder::Ref packageNode = 0;

    // Top-level tasks: unfinished work of the family, and its handed-off folders in the order they were made
    // (a folder is always handed off after the folder holding it, so parents come first).
    int unfinished = 1;
    std::vector<Task*> handedOffWork;

    // Where the result's root and the rest of its records landed in the scan's builder.
    FileTreeBuilder::Ref placedAt = 0;
    std::size_t placedBase = 0;
};

std::uint64_t sizeOf(const struct stat& st)
{
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct Counts {
    std::int64_t files = 0;
    std::int64_t folders = 0;
    std::int64_t skipped = 0;
    std::int64_t items = 0; // recorded files, packages and folders: what advances progress
    std::uint64_t bytes = 0;
};

// The scan's totals, fed by every worker. Crossing each 1000 recorded items leaves a snapshot for the scan's thread,
// which sends it; workers never touch the stream and never wait for its reader.
class ProgressAggregator {
public:
    explicit ProgressAggregator(std::chrono::system_clock::time_point start) { m_totals.startTime = start; }

    void add(const Counts& c, std::string_view path)
    {
        std::lock_guard lock(m_mutex);
        m_totals.filesScanned += c.files;
        m_totals.foldersScanned += c.folders;
        m_totals.skippedItems += c.skipped;
        m_totals.bytesScanned += c.bytes;
        m_sinceLast += c.items;
        if (m_sinceLast >= kProgressInterval) {
            m_sinceLast %= kProgressInterval;
            m_pending = m_totals;
            m_pending->currentPath = std::string(path);
            m_changed.notify_one();
        }
    }

    // The next snapshot to send; nothing once the work is done and every snapshot was taken.
    std::optional<ScanProgress> nextSnapshot()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_pending || m_workDone; });
        return std::exchange(m_pending, std::nullopt);
    }

    void workDone()
    {
        std::lock_guard lock(m_mutex);
        m_workDone = true;
        m_changed.notify_one();
    }

    ScanProgress final(std::string rootPath)
    {
        std::lock_guard lock(m_mutex);
        ScanProgress p = m_totals;
        p.currentPath = std::move(rootPath);
        return p;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ScanProgress m_totals;
    std::int64_t m_sinceLast = 0;
    std::optional<ScanProgress> m_pending;
    bool m_workDone = false;
};

// Hands out work: first each worker's own share of the top level in dealing order, then folders handed off by
// walks, then top-level items not yet started in other workers' shares. Walks hand a folder off only while a
// worker waits for work, so splitting costs nothing when every worker is busy.
class Scheduler {
public:
    Scheduler(std::vector<std::deque<Task*>> buckets, TurboScanService::Sharing sharing)
        : m_sharing(sharing)
        , m_buckets(std::move(buckets))
        , m_bucketLeft(m_buckets.size(), 0)
    {
        for (std::size_t b = 0; b < m_buckets.size(); ++b) {
            m_bucketLeft[b] = m_buckets[b].size();
            m_outstanding += static_cast<int>(m_buckets[b].size());
        }
    }

    // Blocks until there is work; nullptr when all work is done or the scan stopped. An idle worker first watches
    // for work for a short while before it sleeps: handed-off folders come often and waking a sleeper is slow.
    Task* next(std::size_t worker)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stopped)
                return nullptr;
            if (Task* t = take(worker))
                return t;
            if (m_outstanding == 0)
                return nullptr;
            m_hungry.store(++m_idle, std::memory_order_relaxed);
            const std::uint64_t seen = m_changes.load(std::memory_order_relaxed);
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
            while (m_changes.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
            }
            lock.lock();
            if (m_changes.load(std::memory_order_relaxed) == seen) {
                ++m_sleeping;
                m_wake.wait(lock, [&] { return m_changes.load(std::memory_order_relaxed) != seen; });
                --m_sleeping;
            }
            m_hungry.store(--m_idle, std::memory_order_relaxed);
        }
    }

    bool wantsWork() const
    {
        return m_sharing == TurboScanService::Sharing::everyFolder || m_hungry.load(std::memory_order_relaxed) > 0;
    }

    // Queues a handed-off folder when a worker is waiting for one; false leaves the folder to its walk.
    bool offer(Task&& proposal)
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped
            || (m_sharing == TurboScanService::Sharing::whenIdle
                && m_handedOff.size() >= static_cast<std::size_t>(m_idle)))
            return false;
        auto owned = std::make_unique<Task>(std::move(proposal));
        Task* task = owned.get();
        m_owned.push_back(std::move(owned));
        ++task->family->unfinished;
        task->family->handedOffWork.push_back(task);
        ++m_outstanding;
        m_handedOff.push_back(task);
        changed(false);
        return true;
    }

    void finished(Task* task)
    {
        std::lock_guard lock(m_mutex);
        --m_outstanding;
        Task* family = task->family;
        if (--family->unfinished == 0 && --m_bucketLeft[family->bucket] == 0)
            m_arrivals.push_back(family->bucket);
        if (m_outstanding == 0)
            changed(true);
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        changed(true);
    }

    // Shares in the order their last item finished.
    std::vector<std::size_t> arrivals()
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    static constexpr std::chrono::microseconds kWatchBeforeSleeping{50};

    // Caller holds the mutex.
    void changed(bool everyone)
    {
        m_changes.fetch_add(1, std::memory_order_release);
        if (m_sleeping > 0) {
            if (everyone)
                m_wake.notify_all();
            else
                m_wake.notify_one();
        }
    }

    Task* take(std::size_t worker)
    {
        auto& own = m_buckets[worker];
        if (!own.empty()) {
            Task* t = own.front();
            own.pop_front();
            return t;
        }
        if (!m_handedOff.empty()) {
            Task* t = m_handedOff.front();
            m_handedOff.pop_front();
            return t;
        }
        for (std::size_t k = 1; k < m_buckets.size(); ++k) {
            auto& other = m_buckets[(worker + k) % m_buckets.size()];
            if (!other.empty()) {
                Task* t = other.back();
                other.pop_back();
                return t;
            }
        }
        return nullptr;
    }

    const TurboScanService::Sharing m_sharing;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::deque<Task*>> m_buckets;
    std::vector<std::size_t> m_bucketLeft;
    std::deque<Task*> m_handedOff;
    std::deque<std::unique_ptr<Task>> m_owned;
    std::vector<std::size_t> m_arrivals;
    int m_outstanding = 0;
    int m_idle = 0;
    int m_sleeping = 0;
    std::atomic<int> m_hungry{0};
    std::atomic<std::uint64_t> m_changes{0}; // grows whenever there may be something new for an idle worker
    bool m_stopped = false;
};

// What every worker of one scan shares.
struct ScanShared {
    ScanEntryRules::Options rules;
    Scheduler& scheduler;
    ProgressAggregator& aggregator;
    std::function<bool()> isCancelled;
    std::mutex failureMutex;
    std::optional<std::string> failure;
};

// One worker: takes tasks until none are left, walking each with the shared walker and counting what it meets.
class Worker final : public WalkListener {
public:
    explicit Worker(ScanShared& shared)
        : m_shared(shared)
    {
    }

    void run(std::size_t index)
    {
        while (Task* task = m_shared.scheduler.next(index)) {
            try {
                if (m_shared.isCancelled())
                    m_shared.scheduler.stop();
                else
                    perform(*task);
            } catch (const std::exception& e) {
                std::lock_guard lock(m_shared.failureMutex);
                m_shared.failure = e.what();
                m_shared.scheduler.stop();
            }
            flush(task->path);
            m_shared.scheduler.finished(task);
        }
    }

private:
    void perform(Task& task)
    {
        m_task = &task;
        m_countRoot = task.kind == Task::Kind::folder;
        switch (task.kind) {
        case Task::Kind::otherDevice:
            if (task.isPackage) {
                task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
                task.packageNode = task.result->addFile(FileTreeBuilder::kRoot, task.name, 0);
            } else {
                recordFolder(task.path);
                task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, task.ownSize);
            }
            return;
        case Task::Kind::package: {
            auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
            task.packageNode = builder->addFile(FileTreeBuilder::kRoot, task.name, 0);
            const auto outcome = walk(task, *builder, task.packageNode);
            if (outcome == SubtreeWalker::Outcome::rootNotFolder)
                ++m_counts.skipped; // vanished before it was walked
            else
                task.result = std::move(builder);
            return;
        }
        case Task::Kind::folder:
        case Task::Kind::handedOff: {
            auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
            const auto outcome = walk(task, *builder, FileTreeBuilder::kRoot);
            if (outcome == SubtreeWalker::Outcome::rootNotFolder || outcome == SubtreeWalker::Outcome::rootUnreadable)
                ++m_counts.skipped;
            // A top-level item that vanished is left out; any other folder that cannot be read stays, empty, where
            // its walk met it.
            if (task.kind == Task::Kind::handedOff || outcome != SubtreeWalker::Outcome::rootNotFolder)
                task.result = std::move(builder);
            return;
        }
        }
    }

    SubtreeWalker::Outcome walk(Task& task, FileTreeBuilder& builder, FileTreeBuilder::Ref node)
    {
        SubtreeWalker walker(builder, *this, m_shared.isCancelled, {m_shared.rules, SubtreeWalker::RootLink::physical});
        walker.setOuterFolders(std::move(task.outerFolders));
        m_walker = &walker;
        const auto outcome = walker.walk(task.path, node);
        m_walker = nullptr;
        if (outcome == SubtreeWalker::Outcome::cancelled)
            m_shared.scheduler.stop();
        return outcome;
    }

    void recordFolder(std::string_view path)
    {
        ++m_counts.folders;
        counted(path);
    }
    void recordFile(std::uint64_t bytes, std::string_view path)
    {
        ++m_counts.files;
        m_counts.bytes += bytes;
        counted(path);
    }
    void counted(std::string_view path)
    {
        if (++m_counts.items >= kFlushInterval)
            flush(path);
    }
    void flush(std::string_view path)
    {
        m_shared.aggregator.add(m_counts, path);
        m_counts = {};
    }

    void rootEntered(const WalkEntry& root) override
    {
        // A handed-off folder was counted by the walk that met it.
        if (m_countRoot)
            recordFolder(root.path);
    }
    bool folderEntered(const WalkEntry& folder) override
    {
        recordFolder(folder.path);
        return true;
    }
    bool fileFound(const WalkEntry& file, std::uint64_t size) override
    {
        recordFile(size, file.path);
        return true;
    }
    void packageFound(const WalkEntry& package, std::uint64_t ownSize) override { recordFile(ownSize, package.path); }
    void packageBytes(std::uint64_t bytes) override { m_counts.bytes += bytes; }
    bool folderDone(const WalkEntry&, std::uint64_t, bool) override { return true; }
    void itemSkipped() override { ++m_counts.skipped; }

    bool handOff(const WalkEntry& folder, FileTreeBuilder::Ref node) override
    {
        if (!m_shared.scheduler.wantsWork())
            return false;
        Task proposal;
        proposal.kind = Task::Kind::handedOff;
        proposal.path = std::string(folder.path);
        proposal.name = std::string(folder.name);
        proposal.outerFolders = m_walker->ancestry();
        proposal.family = m_task->family;
        proposal.parent = m_task;
        proposal.node = node;
        return m_shared.scheduler.offer(std::move(proposal));
    }

    ScanShared& m_shared;
    Counts m_counts;
    Task* m_task = nullptr;
    SubtreeWalker* m_walker = nullptr;
    bool m_countRoot = false;
};

// Places a finished family into the scan's builder: the top-level result into a slot of the root, then each
// handed-off folder into the node it was met as, parents before children, so every record is copied once.
void place(FileTreeBuilder& root, Task& top)
{
    if (!top.result)
        return;
    if (top.kind == Task::Kind::package || (top.kind == Task::Kind::otherDevice && top.isPackage)) {
        root.addFile(FileTreeBuilder::kRoot, top.name, top.result->ownSize(top.packageNode));
        top.result.reset();
        return;
    }
    top.placedAt = root.reserve(FileTreeBuilder::kRoot);
    top.placedBase = root.recordCount();
    root.graft(top.placedAt, std::move(*top.result));
    top.result.reset();
    for (Task* work : top.handedOffWork) {
        if (!work->result)
            continue;
        const Task& parent = *work->parent;
        const FileTreeBuilder::Ref target =
            work->node == FileTreeBuilder::kRoot
                ? parent.placedAt
                : static_cast<FileTreeBuilder::Ref>(parent.placedBase + work->node - 1);
        work->placedAt = target;
        work->placedBase = root.recordCount();
        root.graft(target, std::move(*work->result));
        work->result.reset();
    }
}

struct TopLevel {
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<std::deque<Task*>> buckets;
};

// Lists the root, adds its files to `root` in listing order and makes a task of everything else, dealt to buckets.
// False when the root cannot be listed (`error` says why).
bool listTopLevel(const std::string& rootPath, const ScanEntryRules::Options& rules, int workers,
                  FileTreeBuilder& root, ProgressAggregator& aggregator, TopLevel& out, std::string& error)
{
    const int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat rootStat {};
    if (fd < 0 || ::fstat(fd, &rootStat) != 0) {
        error = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        if (!rules.showHidden && ScanEntryRules::isHidden(n))
            continue;
        names.emplace_back(n);
    }
    if (errno != 0) {
        error = std::strerror(errno);
        ::closedir(dir);
        return false;
    }

    const std::string_view rootName =
        std::string_view(rootPath).substr(rootPath == "/" ? 1 : rootPath.rfind('/') + 1);
    const FolderIdentity rootIdentity{rootStat.st_dev, rootStat.st_ino};
    const auto buckets = TurboScanService::deal(names.size(), workers);
    out.buckets.assign(buckets.size(), {});
    std::vector<Task*> byEntry(names.size(), nullptr);
    Counts counts;
    std::string lastFile;

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::string path = rootPath == "/" ? "/" + name : rootPath + "/" + name;
        struct stat st {};
        const bool hasStat = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Each top-level item is the root of its own walk, so the synthetic-volume rule is judged against it.
        const EntryFacts facts{path, name, rootName, path, hasStat ? ScanEntryRules::entryTypeOf(st.st_mode) : EntryType::noStat, false, false};
        const EntryAction action = ScanEntryRules::classify(facts, rules);
        if (action == EntryAction::unreadable) {
            ++counts.skipped; // vanished between listing and examining
            continue;
        }
        if (action == EntryAction::file) {
            root.addFile(FileTreeBuilder::kRoot, name, sizeOf(st));
            ++counts.files;
            ++counts.items;
            counts.bytes += sizeOf(st);
            lastFile = path;
            continue;
        }
        if (action != EntryAction::folder && action != EntryAction::package && action != EntryAction::skipProtected)
            continue; // hidden, or a kind never shown (sockets, devices, pipes)

        auto task = std::make_unique<Task>();
        task->path = std::move(path);
        task->name = name;
        task->isPackage = action == EntryAction::package;
        task->kind = task->isPackage ? Task::Kind::package : Task::Kind::folder;
        if (st.st_dev != rootStat.st_dev) {
            task->kind = Task::Kind::otherDevice;
            task->ownSize = sizeOf(st);
        }
        task->outerFolders = {rootIdentity};
        task->family = task.get();
        byEntry[i] = task.get();
        out.tasks.push_back(std::move(task));
    }
    ::closedir(dir);
    aggregator.add(counts, lastFile);

    for (std::size_t b = 0; b < buckets.size(); ++b) {
        for (const std::size_t i : buckets[b]) {
            if (Task* t = byEntry[i]) {
                t->bucket = b;
                out.buckets[b].push_back(t);
            }
        }
    }
    return true;
}

void performTurboScan(const std::string& path, const ScanEntryRules::Options& options, ScanSink& sink,
                      const platform::Clock& clock, int workers, TurboScanService::Sharing sharing,
                      const std::function<bool()>& isStopped, const TurboScanService::EventReporter& reporter)
{
    const std::string rootPath = FilesystemPresentation::trimTrailingSlash(path);
    const auto start = clock.now();
    const std::atomic<bool>& cancelFlag = sink.cancelFlag();
    auto isCancelled = [&cancelFlag, &isStopped] {
        return cancelFlag.load(std::memory_order_relaxed) || (isStopped && isStopped());
    };

    ProgressAggregator aggregator(start);
    FileTreeBuilder root(rootPath, FilesystemPresentation::displayName(rootPath), 0);
    TopLevel top;
    std::string listingError;
    if (!listTopLevel(rootPath, options, workers, root, aggregator, top, listingError)) {
        sink.finish(ScanError{"Failed to enumerate " + rootPath + ": " + listingError, false});
        return;
    }

    auto scheduler = std::make_unique<Scheduler>(std::move(top.buckets), sharing);
    ScanShared shared{options, *scheduler, aggregator, isCancelled, {}, {}};
    {
        std::atomic<int> running{workers};
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int i = 0; i < workers; ++i) {
            threads.emplace_back([&shared, &running, &aggregator, i] {
                platform::SignalStack::forThisThread();
                Worker(shared).run(static_cast<std::size_t>(i));
                if (running.fetch_sub(1) == 1)
                    aggregator.workDone();
            });
        }
        while (auto snapshot = aggregator.nextSnapshot())
            sink.send(std::move(*snapshot));
    }

    if (shared.failure) {
        sink.finish(ScanError{"Scan failed: " + *shared.failure, false});
        return;
    }
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    // One allocation for the whole tree: every record is copied into it exactly once.
    std::size_t records = root.recordCount();
    std::size_t nameBytes = root.nameBytes();
    for (const auto& task : top.tasks) {
        records += 1;
        for (const Task* work : task->handedOffWork) {
            records += work->result ? work->result->recordCount() : 0;
            nameBytes += work->result ? work->result->nameBytes() : 0;
        }
        records += task->result ? task->result->recordCount() : 0;
        nameBytes += task->result ? task->result->nameBytes() : 0;
    }
    root.reserveCapacity(records, nameBytes);
    for (const std::size_t bucket : scheduler->arrivals()) {
        for (const auto& task : top.tasks) {
            if (task->bucket == bucket)
                place(root, *task);
        }
    }
    top.tasks.clear();
    scheduler.reset(); // the handed-off tasks
    ::malloc_trim(0); // what the workers freed, before the tree's own arrays are made
    FileTreePtr tree = std::move(root).finish();
    if (isCancelled()) {
        sink.finish(ScanCancelled{});
        return;
    }
    const ScanProgress final = aggregator.final(rootPath);
    sink.send(final);
    sink.finish(ScanCompleted{std::move(tree)});

    if (!reporter)
        return;
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - final.startTime);
    reporter(EngineEvent{TurboScanService::kCompletedEvent,
                         {
                             {"mode", std::string("turbo")},
                             {"duration_ms", std::int64_t{durationMs.count()}},
                             {"file_count", std::int64_t{final.filesScanned}},
                             {"folder_count", std::int64_t{final.foldersScanned}},
                             {"bytes", static_cast<std::int64_t>(final.bytesScanned)},
                             {TurboScanService::kWorkerCountKey, std::int64_t{workers}},
                             {"volume_is_ssd", TurboScanService::volumeIsSSD(rootPath)},
                             {"skipped_items", std::int64_t{final.skippedItems}},
                         }});
}

} // namespace

TurboScanService::TurboScanService(const platform::Clock& clock, EventReporter reporter, Settings settings)
    : m_clock(clock)
    , m_reporter(std::move(reporter))
    , m_workerCount(workerCount(settings.processors > 0 ? settings.processors : availableProcessors()))
    , m_sharing(settings.sharing)
{
    // Workers build vectors on threads of their own and free them once grafted. Left to itself, glibc raises its
    // trim threshold after such frees and keeps every worker's heap resident (a quarter more peak memory). Fixed
    // thresholds hand freed heap memory back at once, while vectors up to 32 MiB still come from the heaps rather
    // than from fresh mappings (each unmapping interrupts every processor the scan runs on).
    static std::once_flag thresholds;
    std::call_once(thresholds, [] {
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 128 << 10);
    });
}

TurboScanService::~TurboScanService()
{
    std::lock_guard lock(m_runsMutex);
    m_runs.clear(); // each jthread asks its scan to stop, then joins
}

void TurboScanService::reapFinished()
{
    m_runs.remove_if([](const Run& r) { return r.done->load(); });
}

ScanStream TurboScanService::scan(std::string path, ScanEntryRules::Options options)
{
    auto [stream, sink] = makeScanStream();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_runsMutex);
    reapFinished();
    m_runs.push_back(Run{
        std::jthread([path = std::move(path), options, sink = std::move(sink), done, &clock = m_clock,
                      workers = m_workerCount, sharing = m_sharing,
                      reporter = m_reporter](std::stop_token stop) mutable {
            platform::SignalStack::forThisThread();
            try {
                performTurboScan(path, options, sink, clock, workers, sharing,
                                 [&stop] { return stop.stop_requested(); }, reporter);
            } catch (const std::exception& e) {
                sink.finish(ScanError{std::string("Scan failed: ") + e.what(), false});
            }
            done->store(true);
        }),
        done});
    return std::move(stream);
}

bool TurboScanService::volumeIsSSD(const std::string& path)
{
    return VolumeProbe().isSolidState(path);
}

int TurboScanService::workerCount(int processors)
{
    return std::clamp(processors, 1, kMaxWorkers);
}

int TurboScanService::availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::vector<std::vector<std::size_t>> TurboScanService::deal(std::size_t entryCount, int workers)
{
    std::vector<std::vector<std::size_t>> buckets(static_cast<std::size_t>(std::max(workers, 1)));
    for (std::size_t i = 0; i < entryCount; ++i)
        buckets[i % buckets.size()].push_back(i);
    return buckets;
}

namespace {
std::mutex defaultReporterMutex;
TurboScanService::EventReporter& defaultReporterSlot()
{
    static TurboScanService::EventReporter reporter;
    return reporter;
}
} // namespace

TurboScanService::EventReporter TurboScanService::defaultReporter()
{
    std::lock_guard lock(defaultReporterMutex);
    return defaultReporterSlot();
}

void TurboScanService::setDefaultReporter(EventReporter reporter)
{
    std::lock_guard lock(defaultReporterMutex);
    defaultReporterSlot() = std::move(reporter);
}

TurboScanService& TurboScanService::shared()
{
    static TurboScanService instance;
    return instance;
}

} // namespace vostrand
