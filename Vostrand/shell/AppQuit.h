#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace vostrand {

// The quit, from the application's aboutToQuit to the end of the process: one owner, one deadline, and its stages
// in order of value. No service connects to aboutToQuit itself; each offers a call that takes the deadline, and the
// composition root hands them here as named stages (VostrandApp::quitStages).
//
// The doors, closed at the first step (begin), with no wait (VostrandApp::closeDoorsForQuit): no window is made or
// shown (the main window, whoever asks for it: a second start, a notification's tap, the tray; the settings window;
// the update dialog a check under way would bring), the scan in flight is cancelled (it saves no cache and
// writes no last-scan target) and no scan starts after it, the update check's timer stops and the drive watch runs
// no check, whoever asks (its schedule or the tray's "Check drives now"), a second start's message (showing the
// window, a sign-in's return) is refused, no token refresh starts (a launch restore that would refresh keeps the
// stored session, as when offline), and the local service is neither started nor started again (by a client's
// request, a check under way or its end). The waits below run the event loop, so timers, sockets, D-Bus answers and
// queued calls all run there: with the doors closed, all they can do is finish work already under way (a refresh's
// answer, a keyring write, the analytics' last batch, a settings write, a cache save).
//
//   1. settings      what memory holds is written to the settings file. Loses nothing.
//   2. scan cache    (the cache's worker) a save under way lands, or is abandoned kAbandonAllowance before the
//                    deadline: its temporaries go at once and it makes no other, so none outlives the end; and
//                    under the cache folder's exclusive lock the entry it was to replace goes too, so
//                    the next launch never shows a tree older than the last completed scan as if it were that scan
//                    (it scans again). An entry another instance saved meanwhile stays, and so does the entry of
//                    a folder whose lock another instance held until the deadline.
//                    A load under way is dropped.
//   3. session       a refresh on the wire is answered, then the account's keyring writes land. Once the service has
//                    answered, it has spent the stored refresh token: a rotation not stored signs the next launch
//                    out, and the log says so. A keyring call left is named as what it is: the launch's read (the
//                    stored session stays as it was), another read, or the writes.
//   4. job threads   the other threads whose work matters (the install id, the analytics keyring).
//   5. with the time that is left: the analytics' last batch, error telemetry's upload thread (from its stage on
//                    the log forwards it no line, so none of any thread meets its statics in exit()'s teardown),
//                    and the local service, told to stop at once and killed at the deadline (it never outlives
//                    the app).
//
// What a stage loses by the deadline it names.
//
// The end looks again before it ends the process (finish): a cache save queued during a later stage's wait is
// abandoned as above (its folder's lock tried until the deadline, and for kAbandonAllowance at least) and named,
// settings written since the first stage are flushed, and the job threads given work since their stage get what is
// left of the deadline and are named when still busy. One warning line names what did not finish, and then:
//   - everything settled: end() returns, the window module's entry destroys the application and settles the job
//     threads a second time (their owners just went) for a short while; the normal exit() runs when they ended and
//     no droppable thread (the cache's) is busy, else _exit with the application's status;
//   - otherwise: the log is flushed and the process ends with _exit and the application's status, because exit()'s
//     teardown would run beside a call still under way (a keyring that never answers, a cache load). Work the kernel
//     does anyway (the late release's unmapping) is not waited for; while it runs the end is _exit too.
//
// What runs past the deadline, in order, each with its bound (kPastTheDeadline is their sum, though no end runs them
// all):
//   - the cut end: the local service, killed at the deadline, is reaped (kReapAllowance); a save queued during a later
//     stage's wait is abandoned (kAbandonAllowance); the log is flushed (kLogFlushAllowance); _exit.
//   - the settled end: end() returns by the deadline; the application is destroyed (windows, engine, services: in the
//     time the cut end's steps would have taken); the job threads are settled again (kJobThreadsEndWait); exit(),
//     whose only wait is the log's flush (DiagnosticLog::kExitFlushWait, held to kLogFlushAllowance by the
//     composition root), or _exit when a thread is still busy.
// A settings write at the end is a local file's, unbounded only as the disk is.
//
// The watchdog, the last resort: armed at aboutToQuit and never disarmed (it is still armed through the job threads'
// last wait and exit()'s teardown), it ends the process at the deadline plus kWatchdogMargin, with one log line and
// the application's status, should a stage or the teardown block in a call that never returns. The margin is what
// the end may run past the deadline, plus room: the end, not the watchdog, writes the line naming what was cut, and a
// clean end never meets it. Its last words may come while exit() destroys the statics the log's own path reaches
// (error telemetry's patterns): it lets the log's sink (never destroyed) write what is queued, writes its line, made
// when the quit began, with write(2) to the log file and standard error, and ends with _exit.
//
// Signals (QuitOnTermination): the first SIGTERM or SIGINT asks for the quit, or for the quit already under way (begun
// from the menu or the last window), which changes nothing. The second ends the process at once by the signal's
// default action: nothing more is settled, the log may lack the quit's lines, the older cache entry of an abandoned
// save may stay (the next launch shows it), and a save's temporaries stay until that folder's next save, load or
// eviction.
//
// GUI thread; one per process.
class AppQuit {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // From aboutToQuit to the end of the stages.
    static constexpr std::chrono::milliseconds kDeadline {3000};
    // What the scan cache's stage leaves itself to take the folder's lock for an abandoned save, and what the end
    // gives a save queued late for it.
    static constexpr std::chrono::milliseconds kAbandonAllowance {300};
    // What may run past the deadline (above): a killed local service's reap (ReferenceServiceStarter::kReapWait,
    // held to this by the composition root); the log's flush before _exit (Options::flushLog's bound) or at exit();
    // the window module's entry's wait for the job threads whose owners the teardown destroyed.
    static constexpr std::chrono::milliseconds kReapAllowance {500};
    static constexpr std::chrono::milliseconds kLogFlushAllowance {200};
    static constexpr std::chrono::milliseconds kJobThreadsEndWait {500};
    static constexpr std::chrono::milliseconds kPastTheDeadline =
        kReapAllowance + kAbandonAllowance + kLogFlushAllowance + kJobThreadsEndWait;
    // Room for a loaded machine's scheduler between those steps.
    static constexpr std::chrono::milliseconds kWatchdogRoom {500};
    static constexpr std::chrono::milliseconds kWatchdogMargin = kPastTheDeadline + kWatchdogRoom;
    static constexpr char kWatchdogLine[] = "The quit did not end by its deadline; ending the process";

    struct Stage {
        QString name;
        // Waits until the deadline at most; what did not finish, in words for the log (empty: settled).
        std::function<QStringList(TimePoint deadline)> settle;
        // The end's second look (finish), for work queued during a later stage's wait; none for most stages.
        std::function<QStringList(TimePoint deadline)> lookAgain = {};
    };

    struct Options {
        std::chrono::milliseconds deadline = kDeadline;
        std::chrono::milliseconds watchdogMargin = kWatchdogMargin;
        bool watchdog = true;
        std::function<void(const QString& message)> warn;
        // Bounded; also called by the watchdog, from its own thread, so it may touch nothing exit() destroys.
        std::function<void()> flushLog;
        // The log file (a path, as bytes) the watchdog's line goes to beside standard error; empty: standard error.
        std::string logFile;
        // The doors (above), closed once at the first step; must not wait.
        std::function<void()> closeDoors;
        // Writes settings not yet written; the end calls it again for those written during the stages.
        std::function<void()> flushSettings;
    };

    // What giving up the scan cache's saves came to (stage 2).
    struct CacheAbandonment {
        int saves = 0;        // given up
        int olderRemoved = 0; // the entry each was to replace is gone
        int newerKept = 0;    // another instance's newer entry stays
        int folderHeld = 0;   // another instance held the folder: the older entry stays
    };
    // Looks again at `retry` until it holds or the wait gives up; false when it gave up.
    using RetryUntil = std::function<bool(const std::function<bool()>& retry)>;
    // The scan cache's saves (ScanCacheWorker): how many are under way, and giving up those that have not begun to
    // land, each folder's lock retried through what it is handed.
    struct CacheSaves {
        std::function<int()> underWay;
        std::function<CacheAbandonment(const RetryUntil&)> abandon;
    };

    // What the stages end, each a call that takes the deadline; one left empty is skipped. The job threads' stage is
    // the process's own and always runs.
    struct Services {
        std::function<void()> flushSettings; // also Options::flushSettings, for the end
        CacheSaves scanCache;                          // both calls, or the stage is skipped
        std::function<QStringList(TimePoint)> session; // Account::settleForQuit
        std::function<bool(TimePoint)> analytics;      // true: its last batch was answered
        std::function<bool(TimePoint)> errorTelemetry; // true: its upload thread ended
        std::function<bool(TimePoint)> localService;   // true: it ended by itself (else killed at the deadline)
    };
    // The stages above, in their order.
    static std::vector<Stage> stagesFor(Services services);

    AppQuit(std::vector<Stage> stages, Options options);
    ~AppQuit();
    AppQuit(const AppQuit&) = delete;
    AppQuit& operator=(const AppQuit&) = delete;

    // Follows the application's aboutToQuit: the quit begins there.
    void followApplication();
    // The first step: the deadline starts, the doors close and the watchdog is armed. Once.
    void begin();

    // Runs the stages in order (begins first if aboutToQuit has not come). What did not finish, each as
    // "<stage>: <what>"; empty when every stage and every job thread settled.
    QStringList settle();
    // settle(), then the end's second look (above), without ending the process: what the end's warning line names.
    QStringList finish();

    // The one end, once the application's loop has returned `status`: finishes, logs what did not finish, flushes
    // the log, and returns (the normal teardown may run) or ends the process with _exit(status).
    void end(int status);

    TimePoint deadline() const { return m_deadline; }

private:
    struct Watchdog;

    std::vector<Stage> m_stages;
    Options m_options;
    bool m_begun = false;
    TimePoint m_deadline {};
    std::shared_ptr<Watchdog> m_watchdog;
    std::unique_ptr<QObject> m_follower;
};

} // namespace vostrand
