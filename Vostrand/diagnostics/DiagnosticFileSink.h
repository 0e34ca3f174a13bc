#pragma once

#include "Vostrand/diagnostics/DiagnosticLogEntry.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace vostrand {

// Keeps the diagnostics log on disk: "vostrand.log" in the log folder, moved once to "vostrand.log.1" when it has
// grown past 256 KiB. One record is one line (see DiagnosticLogLine).
//
// Threads: append() and flush() may be called from any thread and never touch the disk. One worker thread, started
// with the first line, owns the file and writes the lines in the order of the append() calls. The file is opened
// once, in append mode, created 0600 inside a 0700 folder, and reopened only after a rotation or when it was moved
// away. When it cannot be opened the line is dropped: the existing file is never replaced. Disk failures are
// swallowed; they are never reported through the log (that would recurse).
//
// Processes: several processes may write the same folder (a second instance exists by design). Each batch of lines
// is checked, rotated and written under an exclusive flock on the folder, and the rotation is one rename.
class DiagnosticFileSink final {
public:
    static constexpr std::int64_t rotationThreshold = 262144;

    // Counters the crash signal handler reads without locks: how many lines were handed over and how many the
    // worker has finished with (written or dropped), and the worker's thread id.
    struct Progress {
        std::atomic<std::uint64_t> queued{0};
        std::atomic<std::uint64_t> done{0};
        std::atomic<pid_t> workerThread{0};
    };
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

    // $XDG_STATE_HOME/Vostrand when XDG_STATE_HOME is an absolute path, else ~/.local/state/Vostrand; empty when
    // there is no home folder.
    static QString defaultFolder();

    // An empty folder makes a sink that writes nothing, ever. Nothing touches the disk here.
    explicit DiagnosticFileSink(const QString& folder);
    // Writes what is still queued, then stops the worker.
    ~DiagnosticFileSink();
    DiagnosticFileSink(const DiagnosticFileSink&) = delete;
    DiagnosticFileSink& operator=(const DiagnosticFileSink&) = delete;

    // Formats the line on the calling thread and returns at once.
    void append(const DiagnosticLogEntry& entry);
    // Blocks until every line appended before the call is done or the timeout has passed. Returns at once on the
    // worker thread itself.
    void flush(std::chrono::milliseconds timeout);

    // File-system paths as bytes; empty when the sink writes nothing.
    const std::string& logPath() const { return m_logPath; }
    const std::string& rotatedPath() const { return m_rotatedPath; }
    // Creates the folder (and missing parents) with mode 0700; true when it exists afterwards.
    bool prepareFolder() const;
    const Progress& progress() const { return m_progress; }

private:
    void run();
    void writeLine(const std::string& line);
    void closeIfMovedAway();
    void rotateIfNeeded();

    // Holds the folder's flock for one batch of lines (worker thread only).
    class FolderLock {
    public:
        explicit FolderLock(DiagnosticFileSink& sink);
        ~FolderLock();
        FolderLock(const FolderLock&) = delete;
        FolderLock& operator=(const FolderLock&) = delete;

    private:
        int m_fd = -1;
    };
    static constexpr std::chrono::milliseconds lockPatience{2000};

    std::string m_folder;
    std::string m_logPath;
    std::string m_rotatedPath;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<std::string> m_queue;
    bool m_stopping = false;
    std::thread m_worker;
    Progress m_progress;

    int m_fd = -1;       // worker thread only
    int m_folderFd = -1; // worker thread only, for the flock
};

} // namespace vostrand
