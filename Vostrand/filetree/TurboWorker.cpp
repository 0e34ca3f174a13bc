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
    while (TurboScanTask* task = m_shared.scheduler.next(index)) {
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
        task->closeFolder();
        flush(task->path);
        std::string().swap(task->path); // deep chains: paths add up to the square of the depth
        m_shared.scheduler.finished(task);
    }
}

void TurboWorker::perform(TurboScanTask& task)
{
    using Kind = TurboScanTask::Kind;
    using Outcome = SubtreeWalker::Outcome;
    m_task = &task;
    m_countRoot = task.kind == Kind::folder;
    switch (task.kind) {
    case Kind::protectedFolder:
        ++m_counts.skipped;
        task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, task.ownSize);
        return;
    case Kind::otherDevice:
        if (task.isPackage) {
            task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
            task.packageNode = task.result->addFile(FileTreeBuilder::kRoot, task.name, 0);
        } else {
            recordFolder(task.path);
            task.result = std::make_unique<FileTreeBuilder>(task.path, task.name, task.ownSize);
        }
        return;
    case Kind::package: {
        auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
        task.packageNode = builder->addFile(FileTreeBuilder::kRoot, task.name, 0);
        const auto outcome = walk(task, *builder, task.packageNode);
        if (outcome == Outcome::rootNotFolder)
            ++m_counts.skipped; // vanished or replaced before it was walked
        else
            task.result = std::move(builder);
        return;
    }
    case Kind::folder:
    case Kind::handedOff: {
        auto builder = std::make_unique<FileTreeBuilder>(task.path, task.name, 0);
        const auto outcome = walk(task, *builder, FileTreeBuilder::kRoot);
        if (outcome == Outcome::rootNotFolder || outcome == Outcome::rootUnreadable)
            ++m_counts.skipped;
        // A top-level item that vanished is left out; any other folder that cannot be read stays, empty, where
        // its walk met it.
        if (task.kind == Kind::handedOff || outcome != Outcome::rootNotFolder)
            task.result = std::move(builder);
        return;
    }
    }
}

int TurboWorker::openTopLevel(const TurboScanTask& task) const
{
    if (m_shared.beforeEntering)
        m_shared.beforeEntering(task.path, [this] { return m_shared.isCancelled(); });
    const int fd = ::openat(m_shared.rootFd, task.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != task.identity.device || st.st_ino != task.identity.inode)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

SubtreeWalker::Outcome TurboWorker::walk(TurboScanTask& task, FileTreeBuilder& builder, FileTreeBuilder::Ref node)
{
    int fd = std::exchange(task.folderFd, -1);
    if (task.kind != TurboScanTask::Kind::handedOff) {
        fd = openTopLevel(task);
        if (fd < 0)
            return errno == EACCES || errno == EPERM ? SubtreeWalker::Outcome::rootUnreadable
                                                     : SubtreeWalker::Outcome::rootNotFolder;
    }
    SubtreeWalker walker(builder, *this, m_shared.isCancelled,
                         {m_shared.rules, SubtreeWalker::RootLink::physical, m_shared.beforeEntering});
    walker.setOuterFolders(std::move(task.outerFolders));
    m_walker = &walker;
    const auto outcome = walker.walkOpened(fd, task.path, node);
    m_walker = nullptr;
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

bool TurboWorker::handOff(const WalkEntry& folder, FileTreeBuilder::Ref node, int fd)
{
    if (!m_shared.scheduler.wantsWork())
        return false;
    auto proposal = std::make_unique<TurboScanTask>();
    proposal->kind = TurboScanTask::Kind::handedOff;
    proposal->path = std::string(folder.path);
    proposal->name = std::string(folder.name);
    proposal->outerFolders = m_walker->ancestry();
    proposal->family = m_task->family;
    proposal->parent = m_task;
    proposal->node = node;
    proposal->folderFd = fd;
    if (m_shared.scheduler.offer(proposal))
        return true;
    proposal->folderFd = -1; // still the walk's
    return false;
}

bool TurboWorker::reserve(FileTreeBuilder& root, TurboScanTask& top)
{
    if (!top.result)
        return false;
    if (top.kind == TurboScanTask::Kind::package || (top.kind == TurboScanTask::Kind::otherDevice && top.isPackage)) {
        root.addFile(FileTreeBuilder::kRoot, top.name, top.result->ownSize(top.packageNode));
        top.result.reset();
        return false;
    }
    top.placedAt = root.reserve(FileTreeBuilder::kRoot);
    return true;
}

void TurboWorker::plan(TurboScanTask& top, std::size_t& nextRecord, std::vector<FileTreeBuilder::Graft>& grafts)
{
    const auto add = [&](TurboScanTask& task, FileTreeBuilder::Ref slot) {
        task.placedAt = slot;
        task.placedBase = nextRecord;
        nextRecord += task.result->recordCount() - 1;
        grafts.push_back({slot, task.result.get()});
    };
    add(top, top.placedAt);
    for (TurboScanTask* work : top.handedOffWork) {
        if (!work->result)
            continue;
        const TurboScanTask& parent = *work->parent;
        add(*work, work->node == FileTreeBuilder::kRoot
                       ? parent.placedAt
                       : static_cast<FileTreeBuilder::Ref>(parent.placedBase + work->node - 1));
    }
}

} // namespace vostrand
