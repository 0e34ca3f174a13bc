#include "Vostrand/shell/ReferenceServiceStarter.h"

#include "Platform/HomeFolder.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/WhenFinished.h"
#include "Vostrand/account/LocalServicePreparation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>
#include <sys/prctl.h>

namespace vostrand {

namespace {

// The service's own exit status for a port it could not listen on.
constexpr int exitPortTaken = 3;
constexpr int stopWaitMs = 3000;

QString addressOf(const QUrl& url, quint16 port)
{
    return (url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host())
        + QLatin1Char(':') + QString::number(port);
}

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
    Dependencies dependencies;
    dependencies.identityURL = identityURL;
    dependencies.executable = QCoreApplication::applicationDirPath() + QStringLiteral("/vostrand-identity");
    const std::string state = platform::xdgFolder(platform::XdgFolder::state);
    if (!state.empty())
        dependencies.logFile = QFile::decodeName(state.c_str()) + QStringLiteral("/vostrand-identity.log");
    dependencies.probe = [host = identityURL.host()](quint16 port) {
        return platform::probeLocalService(host, port, platform::LocalServiceKey::defaultKeyFile());
    };
    dependencies.preparation = preparation;
    return dependencies;
}

ReferenceServiceStarter::ReferenceServiceStarter(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_pollTimer(m_deps.timers())
{
}

ReferenceServiceStarter::~ReferenceServiceStarter()
{
    stop();
}

qint64 ReferenceServiceStarter::processId() const
{
    return m_process && m_process->state() != QProcess::NotRunning ? m_process->processId() : 0;
}

void ReferenceServiceStarter::start()
{
    const auto port = localPort(m_deps.identityURL);
    if (!port || m_outcome != Outcome::idle)
        return;
    m_port = *port;
    m_outcome = Outcome::checking;
    if (m_deps.preparation) {
        m_deps.preparation->setProblem({});
        m_deps.preparation->setPreparing(true);
    }
    emit outcomeChanged();
    probe(&ReferenceServiceStarter::firstAnswer);
}

void ReferenceServiceStarter::probe(void (ReferenceServiceStarter::*then)(platform::LocalServiceAnswer))
{
    auto asking = QtConcurrent::run([probe = m_deps.probe, port = m_port] { return probe(port); });
    platform::whenFinished(asking, this, [this, then](platform::LocalServiceAnswer answer) { (this->*then)(answer); });
}

void ReferenceServiceStarter::firstAnswer(platform::LocalServiceAnswer answer)
{
    switch (answer) {
    case platform::LocalServiceAnswer::proven:
        log(QStringLiteral("info"), QStringLiteral("Using the sign-in service already running on %1")
                                        .arg(addressOf(m_deps.identityURL, m_port)));
        finish(Outcome::reused);
        return;
    case platform::LocalServiceAnswer::unproven:
        portHeld();
        return;
    case platform::LocalServiceAnswer::nothingListens:
        launch();
        return;
    }
}

void ReferenceServiceStarter::launch()
{
    if (!m_deps.logFile.isEmpty())
        QDir().mkpath(QFileInfo(m_deps.logFile).absolutePath());
    m_process = new QProcess(this);
    m_process->setProgram(m_deps.executable);
    m_process->setArguments({QStringLiteral("--port"), QString::number(m_port)});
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
    log(QStringLiteral("info"), QStringLiteral("Starting the sign-in service on %1 (log: %2)")
                                    .arg(addressOf(m_deps.identityURL, m_port), output));
    m_process->start();
    if (m_outcome == Outcome::starting)
        m_pollTimer->start(m_deps.pollInterval, [this] { probe(&ReferenceServiceStarter::pollAnswer); });
}

void ReferenceServiceStarter::pollAnswer(platform::LocalServiceAnswer answer)
{
    if (m_outcome != Outcome::starting)
        return;
    switch (answer) {
    case platform::LocalServiceAnswer::proven:
        log(QStringLiteral("info"), QStringLiteral("The sign-in service started on %1")
                                        .arg(addressOf(m_deps.identityURL, m_port)));
        finish(Outcome::started);
        return;
    case platform::LocalServiceAnswer::unproven:
        // Another program answering while ours starts: ours cannot listen and ends with its own status, which says
        // so (processEnded). Ours listening without proving itself stays unproven poll after poll.
        if (++m_unprovenPolls < m_deps.maxUnprovenPolls) {
            m_pollTimer->start(m_deps.pollInterval, [this] { probe(&ReferenceServiceStarter::pollAnswer); });
            return;
        }
        stop();
        finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service on %1 did not answer as it should; another "
                                               "program may be using that port. Its log is %2.")
                                    .arg(addressOf(m_deps.identityURL, m_port), m_deps.logFile));
        return;
    case platform::LocalServiceAnswer::nothingListens:
        m_unprovenPolls = 0;
        if (++m_polls >= m_deps.maxPolls) {
            stop();
            finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service did not answer in time. Its log is %1.")
                                        .arg(m_deps.logFile));
            return;
        }
        m_pollTimer->start(m_deps.pollInterval, [this] { probe(&ReferenceServiceStarter::pollAnswer); });
        return;
    }
}

void ReferenceServiceStarter::processEnded(int exitCode, QProcess::ExitStatus status)
{
    if (m_outcome == Outcome::started) {
        log(QStringLiteral("warn"), QStringLiteral("The sign-in service ended (status %1)").arg(exitCode));
        return;
    }
    if (m_outcome != Outcome::starting)
        return;
    m_pollTimer->stop();
    if (status == QProcess::NormalExit && exitCode == exitPortTaken) {
        portHeld();
        return;
    }
    finish(Outcome::failed, QStringLiteral("Vostrand's sign-in service stopped at start (status %1). Its log is %2.")
                                .arg(QString::number(exitCode), m_deps.logFile));
}

void ReferenceServiceStarter::portHeld()
{
    finish(Outcome::portHeld,
           QStringLiteral("Another program is using %1, where Vostrand's sign-in service runs. Stop that program, or "
                          "build Vostrand with another VOSTRAND_IDENTITY_PORT.")
               .arg(addressOf(m_deps.identityURL, m_port)));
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

void ReferenceServiceStarter::stop()
{
    m_pollTimer->stop();
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(stopWaitMs)) {
            process->kill();
            process->waitForFinished(stopWaitMs);
        }
        log(QStringLiteral("info"), QStringLiteral("Stopped the sign-in service this start had started"));
    }
    process->deleteLater();
}

void ReferenceServiceStarter::log(const QString& level, const QString& message) const
{
    if (m_deps.log)
        m_deps.log(level, message);
}

} // namespace vostrand
