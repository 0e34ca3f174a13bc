#include "Vostrand/shell/ReferenceServiceStarter.h"

#include "Platform/EventWait.h"
#include "Platform/HomeFolder.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/WhenFinished.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Vostrand/account/LocalServicePreparation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <utility>
#include <sys/prctl.h>

namespace vostrand {

namespace {

// The service's own exit status for a port it could not listen on.
constexpr int exitPortTaken = 3;
constexpr std::chrono::minutes restartWindow {1};

} // namespace

std::optional<quint16> ReferenceServiceStarter::localPort(const QUrl& identityURL)
{
    // The service listens on 127.0.0.1 only: for [::1] there is nothing it could start.
    if (identityURL.scheme() != u"http" || identityURL.host() != u"127.0.0.1")
        return std::nullopt;
    const int port = identityURL.port();
    if (port <= 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

ReferenceServiceStarter::Dependencies ReferenceServiceStarter::standard(const QUrl& identityURL,
                                                                         LocalServicePreparation* preparation)
{
    namespace LocalServiceKey = platform::LocalServiceKey;
    Dependencies dependencies;
    dependencies.identityURL = identityURL;
    dependencies.executable = QCoreApplication::applicationDirPath() + QStringLiteral("/vostrand-identity");
    const std::string state = platform::xdgFolder(platform::XdgFolder::state);
    if (!state.empty())
        dependencies.logFile = QFile::decodeName(state.c_str()) + QStringLiteral("/vostrand-identity.log");
    dependencies.probe = [](quint16 port) {
        return platform::probeLocalService(QStringLiteral("127.0.0.1"), port, LocalServiceKey::defaultFolder());
    };
    dependencies.standInPort = [](quint16 configuredPort) {
        return LocalServiceKey::readRoute(LocalServiceKey::routeFileIn(LocalServiceKey::defaultFolder(),
                                                                       configuredPort));
    };
    dependencies.serviceEnded = [] { tolvane::LocalServiceTransport::forgetProofs(); };
    dependencies.preparation = preparation;
    return dependencies;
}

ReferenceServiceStarter::ReferenceServiceStarter(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_pollTimer(m_deps.timers())
    , m_retireTimer(m_deps.timers())
{
    if (!m_deps.clock)
        m_deps.clock = &platform::Clock::system();
    if (m_deps.preparation)
        connect(m_deps.preparation, &LocalServicePreparation::readyRequested, this,
                &ReferenceServiceStarter::ensureReady);
}

ReferenceServiceStarter::~ReferenceServiceStarter()
{
    stop(std::chrono::steady_clock::now() + kStopWait);
}

qint64 ReferenceServiceStarter::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

QString ReferenceServiceStarter::address(quint16 port) const
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

void ReferenceServiceStarter::ensureReady()
{
    const auto port = localPort(m_deps.identityURL);
    if (!port || m_startsRefused || m_outcome == Outcome::checking || m_outcome == Outcome::starting)
        return;
    m_port = *port;
    m_outcome = Outcome::checking;
    setBusy();
    emit outcomeChanged();
    probe(m_port, &ReferenceServiceStarter::firstAnswer);
}

void ReferenceServiceStarter::setBusy()
{
    if (m_deps.preparation) {
        m_deps.preparation->setPreparing(true);
        m_deps.preparation->setProblem({});
    }
}

void ReferenceServiceStarter::probe(quint16 port, Then then)
{
    auto asking = QtConcurrent::run([probe = m_deps.probe, port] { return probe(port); });
    platform::whenFinished(asking, this, [this, then](platform::LocalServiceAnswer answer) { (this->*then)(answer); });
}

void ReferenceServiceStarter::firstAnswer(platform::LocalServiceAnswer answer)
{
    switch (answer) {
    case platform::LocalServiceAnswer::proven:
        m_servicePort = m_port;
        m_standingIn = false;
        log(QStringLiteral("info"), QStringLiteral("Using the sign-in service already running on %1").arg(address(m_port)));
        finish(Outcome::reused);
        return;
    case platform::LocalServiceAnswer::unproven:
        if (const auto standIn = m_deps.standInPort ? m_deps.standInPort(m_port) : std::nullopt) {
            m_servicePort = *standIn;
            probe(*standIn, &ReferenceServiceStarter::standInAnswer);
            return;
        }
        launch(true);
        return;
    case platform::LocalServiceAnswer::nothingListens:
        launch(false);
        return;
    }
}

void ReferenceServiceStarter::standInAnswer(platform::LocalServiceAnswer answer)
{
    if (answer != platform::LocalServiceAnswer::proven) {
        launch(true);
        return;
    }
    m_standingIn = true;
    log(QStringLiteral("info"), QStringLiteral("Another program is using %1; using the sign-in service already "
                                               "running on %2 in its place")
                                    .arg(address(m_port), address(m_servicePort)));
    finish(Outcome::reused);
}

void ReferenceServiceStarter::launch(bool standIn)
{
    if (m_startsRefused) {
        finish(Outcome::idle);
        return;
    }
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Ours runs and has not proved itself: until it has ended, what answers on its port is still ours.
        retire([this] { checkAgain(); });
        return;
    }
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
        m_process = nullptr;
    }
    if (!m_deps.logFile.isEmpty())
        QDir().mkpath(QFileInfo(m_deps.logFile).absolutePath());
    m_standingIn = standIn;
    m_servicePort = standIn ? 0 : m_port;
    m_process = new QProcess(this);
    m_process->setProgram(m_deps.executable);
    // Standing in, the kernel picks a free port and the service tells which beside its key.
    m_process->setArguments(standIn ? QStringList {QStringLiteral("--port"), QStringLiteral("0"),
                                                   QStringLiteral("--stand-in-for"), QString::number(m_port)}
                                    : QStringList {QStringLiteral("--port"), QString::number(m_port)});
    m_process->setStandardInputFile(QProcess::nullDevice());
    const QString output = m_deps.logFile.isEmpty() ? QProcess::nullDevice() : m_deps.logFile;
    m_process->setStandardOutputFile(output, QIODevice::Append);
    m_process->setStandardErrorFile(output, QIODevice::Append);
    // Should the app die without stopping it, the kernel ends the service too: no orphan keeps the port.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(m_process, &QProcess::finished, this, &ReferenceServiceStarter::processEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && m_outcome == Outcome::starting)
            finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service could not be started (%1 is missing or "
                                                   "not executable).")
                                        .arg(m_deps.executable));
    });
    m_outcome = Outcome::starting;
    m_polls = 0;
    m_unprovenPolls = 0;
    emit outcomeChanged();
    if (standIn)
        log(QStringLiteral("info"), QStringLiteral("Another program is using %1; starting the sign-in service on a free "
                                                   "port in its place (log: %2)")
                                        .arg(address(m_port), output));
    else
        log(QStringLiteral("info"), QStringLiteral("Starting the sign-in service on %1 (log: %2)")
                                        .arg(address(m_port), output));
    m_process->start();
    if (m_outcome == Outcome::starting)
        schedulePoll();
}

void ReferenceServiceStarter::schedulePoll()
{
    m_pollTimer->start(m_deps.pollInterval, [this] {
        if (m_standingIn) {
            // Until the stand-in tells its port there is nothing to ask.
            const auto told = m_deps.standInPort ? m_deps.standInPort(m_port) : std::nullopt;
            if (!told) {
                pollAnswer(platform::LocalServiceAnswer::nothingListens);
                return;
            }
            m_servicePort = *told;
        }
        probe(m_servicePort, &ReferenceServiceStarter::pollAnswer);
    });
}

void ReferenceServiceStarter::pollAnswer(platform::LocalServiceAnswer answer)
{
    if (m_outcome != Outcome::starting)
        return;
    switch (answer) {
    case platform::LocalServiceAnswer::proven:
        log(QStringLiteral("info"), QStringLiteral("The sign-in service started on %1").arg(address(m_servicePort)));
        finish(Outcome::started);
        return;
    case platform::LocalServiceAnswer::unproven:
        // Another program answering while ours starts: ours cannot listen and ends with its own status, which says
        // so (processEnded). Ours listening without proving itself stays unproven poll after poll.
        if (++m_unprovenPolls < m_deps.maxUnprovenPolls) {
            schedulePoll();
            return;
        }
        giveUp(QStringLiteral("Vostrand's sign-in service on %1 did not answer as it should. Its log is %2.")
                   .arg(address(m_servicePort), m_deps.logFile));
        return;
    case platform::LocalServiceAnswer::nothingListens:
        m_unprovenPolls = 0;
        if (++m_polls >= m_deps.maxPolls) {
            giveUp(QStringLiteral("Vostrand's sign-in service did not answer in time. Its log is %1.")
                       .arg(m_deps.logFile));
            return;
        }
        schedulePoll();
        return;
    }
}

void ReferenceServiceStarter::giveUp(const QString& problem)
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The failure is shown once nothing of this start runs any more.
        retire([this, problem] { finish(Outcome::failed, problem); });
        return;
    }
    finish(Outcome::failed, problem);
}

// Ends the service in use without waiting for it: SIGTERM now, SIGKILL after kStopWait; `then` runs once it has ended.
void ReferenceServiceStarter::retire(std::function<void()> then)
{
    m_pollTimer->stop();
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    m_retiring = process;
    m_retiringKilled = false;
    m_retiredHeldPort = !m_standingIn;
    m_afterRetire = std::move(then);
    connect(process, &QProcess::finished, this, [this, process] { retired(process); });
    log(QStringLiteral("info"), QStringLiteral("Ending the sign-in service this start had started: it does not prove "
                                               "itself"));
    process->terminate();
    m_retireTimer->start(kStopWait, [this, process] {
        if (m_retiring != process)
            return;
        m_retiringKilled = true;
        process->kill();
        // Should the kernel take longer to end it, the check goes on without it.
        m_retireTimer->start(kReapWait, [this, process] { retired(process); });
    });
}

void ReferenceServiceStarter::retired(QProcess* process)
{
    if (m_retiring != process)
        return;
    m_retireTimer->stop();
    m_retiring = nullptr;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    ended(m_retiringKilled);
    if (auto then = std::exchange(m_afterRetire, {}))
        then();
}

// After a service of ours ended: what answers now decides, as at a first check. The port it held is free once the
// kernel has closed its sockets; until then an answer there that proves nothing is asked again.
void ReferenceServiceStarter::checkAgain()
{
    m_unprovenPolls = 0;
    probe(m_port, &ReferenceServiceStarter::checkAgainAnswer);
}

void ReferenceServiceStarter::checkAgainAnswer(platform::LocalServiceAnswer answer)
{
    if (answer == platform::LocalServiceAnswer::unproven && m_retiredHeldPort
        && ++m_unprovenPolls < m_deps.maxUnprovenPolls) {
        m_pollTimer->start(m_deps.pollInterval,
                           [this] { probe(m_port, &ReferenceServiceStarter::checkAgainAnswer); });
        return;
    }
    firstAnswer(answer);
}

bool ReferenceServiceStarter::mayRestart()
{
    const auto now = m_deps.clock->now();
    while (!m_restarts.empty() && m_restarts.front() <= now - restartWindow)
        m_restarts.pop_front();
    if (static_cast<int>(m_restarts.size()) >= m_deps.maxRestartsPerMinute)
        return false;
    m_restarts.push_back(now);
    return true;
}

void ReferenceServiceStarter::processEnded(int exitCode, QProcess::ExitStatus status)
{
    const bool crashed = status != QProcess::NormalExit;
    if (m_outcome == Outcome::starting) {
        m_pollTimer->stop();
        if (!crashed && exitCode == exitPortTaken && !m_standingIn) {
            // Another program took the port between the probe and the start.
            launch(true);
            return;
        }
        finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service stopped at start (status %1). Its log is %2.")
                                    .arg(QString::number(exitCode), m_deps.logFile));
        return;
    }
    // The service this starter started ended after it was ready (found again by later checks or not): whatever
    // takes its port next must prove itself again before the app sends anything there.
    if (m_deps.serviceEnded)
        m_deps.serviceEnded();
    log(QStringLiteral("warn"), crashed ? QStringLiteral("The sign-in service ended abnormally")
                                        : QStringLiteral("The sign-in service ended (status %1)").arg(exitCode));
    if (m_outcome == Outcome::checking)
        return; // the check under way finds out what answers now
    if (!mayRestart()) {
        finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service keeps stopping. Its log is %1.")
                                    .arg(m_deps.logFile));
        return;
    }
    m_outcome = Outcome::idle;
    ensureReady();
}

void ReferenceServiceStarter::finish(Outcome outcome, const QString& problem)
{
    m_pollTimer->stop();
    m_outcome = outcome;
    m_problem = problem;
    if (!problem.isEmpty())
        log(QStringLiteral("error"), problem);
    if (m_deps.preparation) {
        m_deps.preparation->setProblem(problem);
        m_deps.preparation->setPreparing(false);
    }
    emit outcomeChanged();
}

void ReferenceServiceStarter::refuseStarts()
{
    m_startsRefused = true;
}

bool ReferenceServiceStarter::stop(std::chrono::steady_clock::time_point deadline)
{
    m_pollTimer->stop();
    bool endedByThemselves = true;
    if (QProcess* retiring = m_retiring) {
        m_retireTimer->stop();
        m_retiring = nullptr;
        m_afterRetire = {};
        // One that ended before its end was heard of is named here; end() names one still running.
        if (retiring->state() == QProcess::NotRunning)
            ended(m_retiringKilled);
        endedByThemselves = end(retiring, deadline, m_retiringKilled);
        // What was to follow its end does not happen: nothing is being checked or started any more.
        if (m_outcome == Outcome::checking || m_outcome == Outcome::starting)
            finish(Outcome::idle);
    }
    if (QProcess* process = m_process) {
        m_process = nullptr;
        endedByThemselves = end(process, deadline, false) && endedByThemselves;
    }
    return endedByThemselves;
}

// SIGTERM (unless it was killed already) and a wait until the deadline, then SIGKILL and a short wait for the kernel.
// True when it ended by itself.
bool ReferenceServiceStarter::end(QProcess* process, std::chrono::steady_clock::time_point deadline, bool killed)
{
    process->disconnect(this);
    bool endedByItself = !killed;
    if (process->state() != QProcess::NotRunning) {
        if (!killed) {
            process->terminate();
            endedByItself = process->waitForFinished(static_cast<int>(platform::timeLeft(deadline).count()));
        }
        // Never outlives the app: what has not ended by the deadline is killed, and reaped at once.
        if (!endedByItself) {
            process->kill();
            process->waitForFinished(static_cast<int>(kReapWait.count()));
        }
        ended(!endedByItself);
    }
    process->deleteLater();
    return endedByItself;
}

// A service this start started has ended, when asked or killed: its proofs are forgotten and the log says which.
void ReferenceServiceStarter::ended(bool killed)
{
    if (m_deps.serviceEnded)
        m_deps.serviceEnded();
    log(QStringLiteral("info"),
        killed ? QStringLiteral("Killed the sign-in service this start had started: it had not stopped when asked")
               : QStringLiteral("Stopped the sign-in service this start had started"));
}

void ReferenceServiceStarter::log(const QString& level, const QString& message) const
{
    if (m_deps.log)
        m_deps.log(level, message);
}

} // namespace vostrand
