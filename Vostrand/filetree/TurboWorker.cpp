/*
 * Runs one worker of the parallel scan: it takes work from the scheduler until none is left, walks
 * it and fills the result builders of the tasks. The walker calls back into the worker for each
 * entry, which is counted locally and flushed in batches, and asks through wantsWork whether to
 * share. Sharing gives away unstarted siblings of the current hand-off first and folders of the
 * walk itself after that. Cancellation and exceptions both end in the scheduler's stop, which
 * makes the other workers run out of work too.
 */
#include "Vostrand/filetree/TurboWorker.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vostrand {

namespace {

// Workers add their counts to the shared totals in batches, so the totals' lock is not taken per entry.
constexpr std::int64_t kFlushInterval = 64;

} // namespace

void TurboWorker::run(std::size_t index)
{
    while (const TurboScheduler::Work work = m_shared.scheduler.next(index)) {
        try {
            if (m_shared.isCancelled())
                m_shared.scheduler.stop();
            else if (work.topLevel)
                perform(*work.topLevel);
            else
                perform(*work.handOff);
        } catch (const std::exception& e) {
            // An exception must not leave the thread. It is noted and the scan stopped, but the
            // steps below still run, so this work is reported as finished like any other.
            std::lock_guard lock(m_shared.failureMutex);
            m_shared.failure = e.what();
            m_shared.scheduler.stop();
        }
        // perform may have thrown before clearing this, and a later top-level walk would then
        // split a hand-off that is already over.
        m_handOff = nullptr;
        std::string& path = work.topLevel ? work.topLevel->path : work.handOff->parentPath;
        // The remaining counts go out while the path is still there to report with them.
        flush(path);
        std::string().swap(path); // deep chains: paths add up to the square of the depth
        if (work.handOff)
            work.handOff->closeFolder();
        // Comes last, because it may complete the family and its share; results, counts and
        // descriptor have to be settled by then.
        m_shared.scheduler.finished(work);
    }
    // Past the size at which a free consolidates the heap and trims its top.
    constexpr std::size_t kTicketBytes = 256 * 1024;
    // Allocated on the worker's own thread but kept in the shared list, so it outlives the worker.
    // It is left uninitialised, as only its allocation matters here.
    auto ticket = std::make_unique_for_overwrite<char[]>(kTicketBytes);
    std::lock_guard lock(m_shared.failureMutex);
    m_shared.arenaTickets.push_back(std::move(ticket));
}

void TurboWorker::perform(TurboScanTask& task)
{
    using Kind = TurboScanTask::Kind;
    using Outcome = SubtreeWalker::Outcome;
    m_task = &task;
    // A package is shown as a single file, so its root must not add to the folder count.
    m_countRoot = task.kind == Kind::folder;
    switch (task.kind) {
    case Kind::protectedFolder:
        ++m_counts.skipped;
        task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, task.ownSize);
        return;
    case Kind::otherDevice:
        // The package is not entered, so its file node has size 0. It sits below the builder's
        // root, where reserve looks for it.
        if (task.isPackage) {
            task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
            task.packageNode = task.result->addFile(FileTreeBuilder::kRoot, task.name, 0);
        } else {
            recordFolder(task.path);
            task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, task.ownSize);
        }
        return;
    case Kind::package: {
        // The builder's root is only a holder here; the walk is given the package node below it,
        // whose size reserve reads later.
        auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
        task.packageNode = builder->addFile(FileTreeBuilder::kRoot, task.name, 0);
        const auto outcome = walk(task, *builder, task.packageNode);
        if (outcome == Outcome::rootNotFolder)
            ++m_counts.skipped; // vanished or replaced before it was walked
        else
            task.result = std::move(builder);
        return;
    }
    case Kind::folder: {
        auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
        const auto outcome = walk(task, *builder, FileTreeBuilder::kRoot);
        // An unreadable folder is still there, so it counts as skipped but keeps its empty node.
        // One that vanished leaves result null, which reserve takes as nothing to show.
        if (outcome == Outcome::rootNotFolder || outcome == Outcome::rootUnreadable)
            ++m_counts.skipped;
        if (outcome != Outcome::rootNotFolder) // a top-level item that vanished is left out
            task.result = std::move(builder);
        return;
    }
    case Kind::handedOff:
        break; // walked with its hand-off
    }
}

void TurboWorker::perform(TurboHandOff& handOff)
{
    std::string path;
    std::unique_ptr<SubtreeWalker> walker;
    m_handOff = &handOff;
    // The position is a member because shareRest reads it, also from inside a walk, and shortens
    // the vector behind it. The size is therefore read again on every round.
    for (m_handOffNext = 0; m_handOffNext < handOff.folders.size();) {
        if (m_shared.isCancelled()) {
            m_shared.scheduler.stop();
            break;
        }
        if (m_shared.scheduler.wantsWork() == Sharing::half)
            shareRest(false);
        TurboScanTask* folder = handOff.folders[m_handOffNext++];
        // The path stays empty, since the result is grafted into another tree and only its name
        // matters.
        auto builder = std::make_unique<FileTreeBuilder>(std::string(), folder->name, 0);
        // One walker serves all the siblings; it is only pointed at a new builder for each folder.
        if (!walker) {
            walker = std::make_unique<SubtreeWalker>(
                *builder, *this, m_shared.isCancelled,
                SubtreeWalker::Options{m_shared.rules, SubtreeWalker::RootLink::physical, m_shared.beforeEntering});
        }
        // Has to precede the move, which leaves builder null. The object itself stays in place, so
        // the walker's reference remains good.
        walker->setBuilder(*builder);
        folder->result = std::move(builder);
        walkHandedOff(handOff, *folder, *walker, path);
    }
    m_handOff = nullptr;
}

bool TurboWorker::shareRest(bool walking)
{
    // A hand-off's folders not started yet are siblings of the folder being walked, so they are given before
    // anything inside it; the worker keeps at least one folder to walk.
    TurboHandOff& own = *m_handOff;
    const std::size_t left = own.folders.size() - m_handOffNext;
    // With 5 folders left, a call between walks gives 2 and keeps 3. During a walk the current
    // folder is already the worker's own, so it gives 3, and even a single one left may go.
    const std::size_t count = walking ? (left + 1) / 2 : left / 2;
    auto rest = count > 0 ? claimHandOff(own.parentFd) : nullptr;
    if (!rest)
        return false;
    rest->parentPath = own.parentPath;
    rest->outerFolders = own.outerFolders;
    rest->family = own.family;
    // Taken from the tail, so m_handOffNext still points at the next folder to walk.
    rest->folders.assign(own.folders.end() - static_cast<std::ptrdiff_t>(count), own.folders.end());
    own.folders.resize(own.folders.size() - count);
    // No new folders are passed: these already belong to the scheduler and are listed with their
    // family.
    m_shared.scheduler.hand(std::move(rest));
    return true;
}

void TurboWorker::walkHandedOff(TurboHandOff& handOff, TurboScanTask& folder, SubtreeWalker& walker,
                                std::string& path)
{
    // Reuses the caller's buffer for each sibling. The slash is left out below "/", so "/" and
    // "usr" give "/usr", not "//usr".
    path.assign(handOff.parentPath);
    if (path != "/")
        path.push_back('/');
    path.append(folder.name);
    if (m_shared.beforeEntering)
        m_shared.beforeEntering(path, [this] { return m_shared.isCancelled(); });
    // A folder that cannot be opened as the one listed (vanished, replaced, unreadable) stays, empty, where its walk
    // met it.
    struct stat st {};
    const int fd = SubtreeWalker::openChecked(handOff.parentFd, folder.name.c_str(), folder.identity.device,
                                              folder.identity.inode, &st);
    if (fd < 0) {
        ++m_counts.skipped;
        return;
    }
    // Folders this walk hands off take it as their parent, so the task must be set before the walk
    // starts.
    m_task = &folder;
    m_countRoot = false; // counted by the walk that met it
    walker.setOuterFolders(handOff.outerFolders);
    const auto outcome = walker.walkOpened(fd, path, FileTreeBuilder::kRoot, &st);
    if (outcome == SubtreeWalker::Outcome::rootNotFolder || outcome == SubtreeWalker::Outcome::rootUnreadable)
        ++m_counts.skipped;
    if (outcome == SubtreeWalker::Outcome::cancelled)
        m_shared.scheduler.stop();
}

int TurboWorker::openTopLevel(const TurboScanTask& task) const
{
    if (m_shared.beforeEntering)
        m_shared.beforeEntering(task.path, [this] { return m_shared.isCancelled(); });
    // O_NOFOLLOW refuses a symbolic link put in the folder's place; the device and inode check
    // catches a different folder under the same name.
    const int fd = ::openat(m_shared.rootFd, task.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != task.identity.device || st.st_ino != task.identity.inode)) {
        ::close(fd);
        // Set after close, which may change errno, so that walk treats a replaced folder as a
        // vanished one.
        errno = ENOENT;
        return -1;
    }
    return fd;
}

SubtreeWalker::Outcome TurboWorker::walk(TurboScanTask& task, FileTreeBuilder& builder, FileTreeBuilder::Ref node)
{
    const int fd = openTopLevel(task);
    // Only a permission error means that the folder is still there; other errors are treated as if
    // it were gone.
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? SubtreeWalker::Outcome::rootUnreadable
                                                 : SubtreeWalker::Outcome::rootNotFolder;
    SubtreeWalker walker(builder, *this, m_shared.isCancelled,
                         {m_shared.rules, SubtreeWalker::RootLink::physical, m_shared.beforeEntering});
    walker.setOuterFolders(std::move(task.outerFolders));
    const auto outcome = walker.walkOpened(fd, task.path, node);
    // Stops the scheduler as well, so that sleeping workers wake up and return.
    if (outcome == SubtreeWalker::Outcome::cancelled)
        m_shared.scheduler.stop();
    return outcome;
}

void TurboWorker::recordFolder(std::string_view path)
{
    ++m_counts.folders;
    counted(path);
}

void TurboWorker::recordFile(std::uint64_t bytes, std::string_view path)
{
    ++m_counts.files;
    m_counts.bytes += bytes;
    counted(path);
}

void TurboWorker::counted(std::string_view path)
{
    // 63 items stay local and the 64th sends the batch. Skipped entries do not count as items, so
    // they wait for the next flush.
    if (++m_counts.items >= kFlushInterval)
        flush(path);
}

void TurboWorker::flush(std::string_view path)
{
    m_shared.progress.add(m_counts, path);
    m_counts = {};
}

void TurboWorker::rootEntered(const WalkEntry& root)
{
    // A handed-off folder was counted by the walk that met it.
    if (m_countRoot)
        recordFolder(root.path);
}

bool TurboWorker::folderEntered(const WalkEntry& folder)
{
    recordFolder(folder.path);
    return true;
}

bool TurboWorker::fileFound(const WalkEntry& file, std::uint64_t size)
{
    recordFile(size, file.path);
    return true;
}

WalkListener::Sharing TurboWorker::wantsWork()
{
    const Sharing sharing = m_shared.scheduler.wantsWork();
    // Only the half answer is diverted. When no unstarted sibling can be given, it passes through
    // and the walk offers folders of its own.
    if (sharing == Sharing::half && m_handOff && shareRest(true))
        return Sharing::none; // given from the hand-off: the walk keeps its own folders
    return sharing;
}

std::unique_ptr<TurboHandOff> TurboWorker::claimHandOff(int parentFd)
{
    // Claimed before the descriptor is duplicated, so a refusal costs nothing. If the duplication
    // fails the claim is given back; otherwise the caller has to pass the result to hand.
    if (!m_shared.scheduler.claim())
        return nullptr;
    auto handOff = std::make_unique<TurboHandOff>();
    // A duplicate of its own lets the hand-off outlive the walk or hand-off that had the parent
    // open.
    handOff->parentFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (handOff->parentFd < 0) {
        m_shared.scheduler.withdraw();
        return nullptr;
    }
    return handOff;
}

bool TurboWorker::handOff(const FolderHandOff& folders)
{
    // A false answer leaves the folders with the walk that offered them.
    auto handOff = claimHandOff(folders.parentFd);
    if (!handOff)
        return false;
    handOff->parentPath = std::string(folders.parentPath);
    handOff->outerFolders = folders.ancestry();
    handOff->family = m_task->family;
    std::vector<std::unique_ptr<TurboScanTask>> tasks;
    tasks.reserve(folders.folders.size());
    for (const FolderHandOff::Folder& f : folders.folders) {
        auto task = std::make_unique<TurboScanTask>();
        task->kind = TurboScanTask::Kind::handedOff;
        task->name = std::string(f.name);
        task->identity = f.identity;
        task->family = m_task->family;
        // Parent and node together name the place where the result is grafted back, whichever
        // worker walks the folder.
        task->parent = m_task;
        task->node = f.node;
        tasks.push_back(std::move(task));
    }
    m_shared.scheduler.hand(std::move(handOff), std::move(tasks));
    return true;
}

bool TurboWorker::reserve(FileTreeBuilder& root, TurboScanTask& top)
{
    if (!top.result)
        return false;
    // A package collapses into one file of the root and its builder is freed at once, so its node
    // must hold the final size by now.
    if (top.kind == TurboScanTask::Kind::package || (top.kind == TurboScanTask::Kind::otherDevice && top.isPackage)) {
        root.addFile(FileTreeBuilder::kRoot, top.name, top.result->ownSize(top.packageNode));
        top.result.reset();
        return false;
    }
    // Holds the folder's place among the root's children. True tells the caller that a subtree
    // still belongs there.
    top.placedAt = root.reserve(FileTreeBuilder::kRoot);
    return true;
}

} // namespace vostrand
