#include "Vostrand/diagnostics/DiagnosticFileSink.h"

#include "Platform/SignalStack.h"

#include "Vostrand/diagnostics/DiagnosticLogLine.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vostrand {

QString DiagnosticFileSink::defaultFolder()
{
    const std::string state = platform::xdgFolder(platform::XdgFolder::state);
    return state.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(state + "/Vostrand"));
}

DiagnosticFileSink::DiagnosticFileSink(const QString& folder)
{
    if (folder.isEmpty())
        return;
    m_folder = QFile::encodeName(folder).toStdString();
    while (m_folder.size() > 1 && m_folder.back() == '/')
        m_folder.pop_back();
    m_logPath = m_folder + "/vostrand.log";
    m_rotatedPath = m_folder + "/vostrand.log.1";
}

DiagnosticFileSink::~DiagnosticFileSink()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

void DiagnosticFileSink::append(const DiagnosticLogEntry& entry)
{
    if (m_logPath.empty())
        return;
    std::string line = DiagnosticLogLine::format(entry);
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        if (!m_worker.joinable())
            m_worker = std::thread([this] { run(); });
        m_queue.push_back(std::move(line));
        m_progress.queued.fetch_add(1);
    }
    m_wake.notify_one();
}

void DiagnosticFileSink::flush(std::chrono::milliseconds timeout)
{
    if (m_progress.workerThread.load() == ::gettid())
        return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_lock);
    const std::uint64_t target = m_progress.queued.load();
    m_drained.wait_until(lock, deadline, [&] { return m_progress.done.load() >= target; });
}

bool DiagnosticFileSink::prepareFolder() const
{
    if (m_folder.empty())
        return false;
    return platform::createFolders(m_folder);
}

void DiagnosticFileSink::run()
{
    platform::SignalStack::forThisThread();
    m_progress.workerThread.store(::gettid());
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        std::deque<std::string> batch;
        batch.swap(m_queue);
        lock.unlock();
        {
            const FolderLock folderLock(*this);
            for (const std::string& line : batch)
                writeLine(line);
        }
        lock.lock();
        m_progress.done.fetch_add(batch.size());
        m_drained.notify_all();
    }
}

void DiagnosticFileSink::writeLine(const std::string& line)
{
    closeIfMovedAway();
    rotateIfNeeded();
    if (m_fd < 0) {
        prepareFolder();
        m_fd = ::open(m_logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
    }
    platform::writeAll(m_fd, line);
}

// Another process (a second instance rotating, the user deleting the file) may have moved the file away: follow the
// path, not the old inode.
void DiagnosticFileSink::closeIfMovedAway()
{
    if (m_fd < 0)
        return;
    struct stat atPath {};
    struct stat open {};
    if (::stat(m_logPath.c_str(), &atPath) == 0 && ::fstat(m_fd, &open) == 0 && atPath.st_dev == open.st_dev
        && atPath.st_ino == open.st_ino)
        return;
    ::close(m_fd);
    m_fd = -1;
}

// Runs under the folder lock, so the size read by path is the size every writer sees. The rename replaces the older
// generation in one step: there is never a moment without "vostrand.log.1", and no writer's line goes to a file
// that is about to be deleted.
void DiagnosticFileSink::rotateIfNeeded()
{
    struct stat info {};
    if (::stat(m_logPath.c_str(), &info) != 0 || info.st_size <= rotationThreshold)
        return;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::rename(m_logPath.c_str(), m_rotatedPath.c_str());
}

// Another instance of the application writes the same files. Writers hold an exclusive flock on the log folder while
// they check, rotate and write, so a rotation never races another writer. A lock held for longer than lockPatience
// (a stopped process) is given up on: the lines are then written without it rather than held back.
DiagnosticFileSink::FolderLock::FolderLock(DiagnosticFileSink& sink)
{
    if (sink.m_folderFd < 0 && sink.prepareFolder())
        sink.m_folderFd = ::open(sink.m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sink.m_folderFd < 0)
        return;
    const timespec pause{0, 1000000L};
    for (int tries = 0; tries < lockPatience.count(); ++tries) {
        if (::flock(sink.m_folderFd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = sink.m_folderFd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        ::nanosleep(&pause, nullptr);
    }
}

DiagnosticFileSink::FolderLock::~FolderLock()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

} // namespace vostrand
