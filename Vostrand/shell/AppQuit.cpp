#include "Vostrand/shell/AppQuit.h"

#include "Platform/EventWait.h"
#include "Platform/JobThread.h"
#include "Vostrand/scanning/ScanCacheStore.h"

#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

namespace vostrand {

// Shared with its thread, which is never joined: when the process ends first, the thread goes with it.
struct AppQuit::Watchdog {
    std::atomic<int> status {0};
    std::function<void(const QString&)> warn;
    std::function<void()> flushLog;
};

namespace {

QStringList unfinishedIf(bool unfinished, const QString& what)
{
    return unfinished ? QStringList {what} : QStringList {};
}

// A save still encoding is abandoned with time left for it to clean up.
QStringList settleScanCache(AppQuit::TimePoint deadline)
{
    const auto landed = [] { return ScanCacheStore::savesUnderWay() == 0; };
    QStringList unfinished;
    if (!platform::runEventsUntil(landed, deadline - AppQuit::kAbandonAllowance)) {
        if (const int abandoned = ScanCacheStore::abandonSavesUnderWay())
            unfinished.append(QStringLiteral("abandoned %1 save(s) under way; the older cached scan of each folder was "
                                             "removed")
                                  .arg(abandoned));
    }
    return unfinished
        + unfinishedIf(!platform::runEventsUntil(landed, deadline), QStringLiteral("a save still putting its files "
                                                                                   "in place"));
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
    stages.push_back({QStringLiteral("scan cache"), settleScanCache});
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
    m_watchdog->warn = m_options.warn;
    m_watchdog->flushLog = m_options.flushLog;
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
    if (!m_options.watchdog)
        return;
    std::thread([watchdog = m_watchdog, at = m_deadline + m_options.watchdogMargin] {
        std::this_thread::sleep_until(at);
        if (watchdog->warn)
            watchdog->warn(QStringLiteral("The quit did not end by its deadline; ending the process"));
        if (watchdog->flushLog)
            watchdog->flushLog();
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

void AppQuit::end(int status)
{
    m_watchdog->status = status;
    QStringList unfinished = settle();
    // Work queued by the last stages (the analytics' end) has had its chance with the rest.
    for (const QString& name : settleJobThreads(std::chrono::steady_clock::now())) {
        const QString what = QStringLiteral("job threads: ") + name;
        if (!unfinished.contains(what))
            unfinished.append(what);
    }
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
