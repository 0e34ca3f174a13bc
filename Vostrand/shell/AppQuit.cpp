#include "Vostrand/shell/AppQuit.h"

#include "Platform/EventWait.h"
#include "Platform/FileSystem.h"
#include "Platform/IsoTimestamp.h"
#include "Platform/JobThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

// Shared with its thread, which is never joined: when the process ends first, the thread goes with it.
struct AppQuit::Watchdog {
    std::atomic<int> status {0};
    std::function<void()> flushLog;
    std::string logFile;
    // The line after its time stamp, made when the quit begins.
    std::string line;

    // The last words: the line through write(2) alone, to the log file and standard error. By now the main thread
    // may be inside exit(), destroying what the log's own path would reach (error telemetry, the redaction's
    // patterns): nothing here touches a static object.
    void sayLastWords() const
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char stamped[IsoTimestamp::length + 128];
        IsoTimestamp::formatMillis(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, stamped);
        const std::size_t size = IsoTimestamp::length + std::min(line.size(), sizeof stamped - IsoTimestamp::length);
        std::memcpy(stamped + IsoTimestamp::length, line.data(), size - IsoTimestamp::length);
        if (!logFile.empty()) {
            const int fd = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                platform::writeAll(fd, stamped, size);
                ::close(fd);
            }
        }
        platform::writeAll(STDERR_FILENO, stamped, size);
    }
};

namespace {

QStringList unfinishedIf(bool unfinished, const QString& what)
{
    return unfinished ? QStringList {what} : QStringList {};
}

QString abandonmentLine(const AppQuit::CacheAbandonment& outcome, const QString& which)
{
    QString line = QStringLiteral("abandoned %1 save(s) %2").arg(outcome.saves).arg(which);
    if (outcome.newerKept == 0 && outcome.folderHeld == 0)
        return line + QStringLiteral("; the older cached scan of each folder was removed");
    if (outcome.olderRemoved)
        line += QStringLiteral("; the older cached scan of %1 folder(s) was removed").arg(outcome.olderRemoved);
    if (outcome.newerKept)
        line += QStringLiteral("; a newer cached scan of %1 folder(s), saved meanwhile by another instance, stays")
                    .arg(outcome.newerKept);
    if (outcome.folderHeld)
        line += QStringLiteral("; the older cached scan of %1 folder(s) stays: another instance held the cache folder")
                    .arg(outcome.folderHeld);
    return line;
}

// Runs events until no save is under way or `until`; false when one still is.
bool savesLandBy(const AppQuit::CacheSaves& cache, AppQuit::TimePoint until)
{
    return platform::runEventsUntil([&cache] { return cache.underWay() == 0; }, until);
}

// Abandons the saves under way, trying their folders' locks until `until`, and lets one already putting its files in
// place land by then; what did not finish.
QStringList abandonScanCacheSaves(const AppQuit::CacheSaves& cache, const QString& which, AppQuit::TimePoint until)
{
    const auto outcome = cache.abandon(
        [until](const std::function<bool()>& retry) { return platform::runEventsUntil(retry, until); });
    return (outcome.saves ? QStringList {abandonmentLine(outcome, which)} : QStringList {})
        + unfinishedIf(!savesLandBy(cache, until), QStringLiteral("a save still putting its files in place"));
}

// A save still encoding is abandoned with time left for its folder's lock; one queued during a later stage's wait,
// at the end, with the lock tried until the deadline and for kAbandonAllowance at least.
AppQuit::Stage scanCacheStage(AppQuit::CacheSaves cache)
{
    const auto settle = [cache](AppQuit::TimePoint deadline) {
        if (savesLandBy(cache, deadline - AppQuit::kAbandonAllowance))
            return QStringList();
        return abandonScanCacheSaves(cache, QStringLiteral("under way"), deadline);
    };
    const auto lookAgain = [cache](AppQuit::TimePoint deadline) {
        const auto until = std::max(deadline, std::chrono::steady_clock::now() + AppQuit::kAbandonAllowance);
        return abandonScanCacheSaves(cache, QStringLiteral("queued during the quit"), until);
    };
    return {QStringLiteral("scan cache"), settle, lookAgain};
}

QStringList settleJobThreads(AppQuit::TimePoint deadline)
{
    QStringList busy;
    for (const std::string& name : platform::JobThread::settleAll(deadline))
        busy.append(QString::fromStdString(name));
    return busy;
}

} // namespace

std::vector<AppQuit::Stage> AppQuit::stagesFor(Services services)
{
    std::vector<Stage> stages;
    if (services.flushSettings)
        stages.push_back({QStringLiteral("settings"), [flush = services.flushSettings](TimePoint) {
                              flush();
                              return QStringList();
                          }});
    if (services.scanCache.underWay && services.scanCache.abandon)
        stages.push_back(scanCacheStage(std::move(services.scanCache)));
    if (services.session)
        stages.push_back({QStringLiteral("session"), services.session});
    stages.push_back({QStringLiteral("job threads"), settleJobThreads});
    if (services.analytics)
        stages.push_back({QStringLiteral("analytics"), [end = services.analytics](TimePoint deadline) {
                              return unfinishedIf(!end(deadline), QStringLiteral("the last batch"));
                          }});
    if (services.errorTelemetry)
        stages.push_back({QStringLiteral("error telemetry"), [stop = services.errorTelemetry](TimePoint deadline) {
                              return unfinishedIf(!stop(deadline), QStringLiteral("the upload thread"));
                          }});
    if (services.localService)
        stages.push_back({QStringLiteral("local service"), [stop = services.localService](TimePoint deadline) {
                              return unfinishedIf(!stop(deadline), QStringLiteral("killed at the deadline"));
                          }});
    return stages;
}

AppQuit::AppQuit(std::vector<Stage> stages, Options options)
    : m_stages(std::move(stages))
    , m_options(std::move(options))
    , m_watchdog(std::make_shared<Watchdog>())
{
    m_watchdog->flushLog = m_options.flushLog;
    m_watchdog->logFile = m_options.logFile;
}

AppQuit::~AppQuit() = default;

void AppQuit::followApplication()
{
    m_follower = std::make_unique<QObject>();
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_follower.get(),
                     [this] { begin(); }, Qt::DirectConnection);
}

void AppQuit::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    m_deadline = std::chrono::steady_clock::now() + m_options.deadline;
    if (m_options.closeDoors)
        m_options.closeDoors();
    if (!m_options.watchdog)
        return;
    m_watchdog->line = std::string(" [warn] app: ") + kWatchdogLine + "\n";
    std::thread([watchdog = m_watchdog, at = m_deadline + m_options.watchdogMargin] {
        std::this_thread::sleep_until(at);
        // The lines queued before come first: the log's sink is never destroyed, exit() leaves it alone.
        if (watchdog->flushLog)
            watchdog->flushLog();
        watchdog->sayLastWords();
        ::_exit(watchdog->status.load());
    }).detach();
}

QStringList AppQuit::settle()
{
    begin();
    QStringList unfinished;
    for (const Stage& stage : m_stages) {
        for (const QString& what : stage.settle(m_deadline))
            unfinished.append(stage.name + QStringLiteral(": ") + what);
    }
    return unfinished;
}

QStringList AppQuit::finish()
{
    QStringList unfinished = settle();
    const auto appendOnce = [&unfinished](const QString& what) {
        if (!unfinished.contains(what))
            unfinished.append(what);
    };
    // Work queued from inside a later stage's wait (a save of a scan completed then): nobody waited for it.
    for (const Stage& stage : m_stages) {
        if (stage.lookAgain) {
            for (const QString& what : stage.lookAgain(m_deadline))
                appendOnce(stage.name + QStringLiteral(": ") + what);
        }
    }
    // A setting written during a stage's wait (a last-scan target) is not lost to an _exit.
    if (m_options.flushSettings)
        m_options.flushSettings();
    // Work queued since the job threads' stage (the analytics' end, an account write that followed the refresh's
    // answer) gets what is left of the deadline: a keyring write cut by _exit is lost.
    for (const QString& name : settleJobThreads(std::max(m_deadline, std::chrono::steady_clock::now())))
        appendOnce(QStringLiteral("job threads: ") + name);
    return unfinished;
}

void AppQuit::end(int status)
{
    m_watchdog->status = status;
    const QStringList unfinished = finish();
    if (!unfinished.isEmpty() && m_options.warn)
        m_options.warn(QStringLiteral("Quitting with work unfinished at the deadline: %1")
                           .arg(unfinished.join(QStringLiteral("; "))));
    if (unfinished.isEmpty() && !platform::JobThread::mayDropBusy())
        return;
    if (m_options.flushLog)
        m_options.flushLog();
    ::_exit(status);
}

} // namespace vostrand
