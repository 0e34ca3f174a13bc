#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One thread of its own that runs the jobs given to it one at a time, in the order they were given. For work that
// must hold neither the GUI thread nor the global thread pool (whose end at quit waits for every task in it): a call
// that may block without end, a release of hundreds of megabytes.
//
// Nothing given is dropped: the thread holds what its jobs hold, so a job given before the owner went still runs.
// Destruction does not wait; the thread ends by itself once its queue is empty. A job is never interrupted, and what
// it captured is destroyed on the thread too. A job that throws ends nothing: the next one runs. A job holds what it
// uses (shared ownership or values), never a reference into its owner, which may be gone when it runs.
//
// The end of the process: exit() tears down libraries (OpenSSL's exit handler, static objects) that a job may be
// inside, so the quit settles every job thread first (Vostrand/shell/AppQuit.h says in which order) and, when a
// call truly hangs, ends the process without that teardown (_exit). No thread is joined before then, since a job may
// wait in a call that never returns; the threads whose owners went are joined there, and now and then when a new one
// starts. A thread whose work the kernel does anyway at the end (unmapping) is made `AtQuit::mayDrop`: no settle
// waits for it, and while it is busy the process ends with _exit.
//
// The registry is one per copy of this library: the launcher and the window module each link one, so a job thread
// of the window module is settled by the window module's own calls.
//
// Threads: any thread may give jobs and wait.
class JobThread {
public:
    enum class AtQuit { settle, mayDrop };

    // `name` names the thread (in a core, in top) and the log line of a quit that could not settle it.
    explicit JobThread(std::string name = "jobs", AtQuit atQuit = AtQuit::settle);
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues `job`; it runs after every job given before it.
    void post(std::function<void()> job);

    // Waits at most `limit` for every job given so far to finish; true when none is queued or running.
    bool settle(std::chrono::milliseconds limit) const;
    // The same without a limit.
    void waitUntilIdle() const;
    bool isIdle() const;

    // Every job thread of the process that the quit settles, owners gone included: waits until `deadline` for every
    // job given so far to finish, and for the threads whose owners went to end (they are joined here). The names of
    // the threads still busy then, once each; none when all settled.
    static std::vector<std::string> settleAll(std::chrono::steady_clock::time_point deadline);
    // The same, for the end of main; from then on an owner that goes leaves its thread waiting for the process to
    // end instead of ending it beside exit()'s teardown. When a name comes back, or mayDropBusy() holds, end with
    // _exit, not exit.
    static std::vector<std::string> settleForExit(std::chrono::steady_clock::time_point deadline);
    // Whether a thread made `AtQuit::mayDrop` still has a job queued or running.
    static bool mayDropBusy();

private:
    struct Queue;
    struct Registry;
    static Registry& registry();
    // Joins the threads that have ended, outside every lock but their own.
    static void joinEnded();

    std::shared_ptr<Queue> m_queue;
};

} // namespace platform
