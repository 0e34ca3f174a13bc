#pragma once

#include "Platform/Clock.h"
#include "Platform/LocalServiceProbe.h"
#include "Platform/OneShotTimer.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vostrand {

class LocalServicePreparation;

// Keeps the app's own reference service ready whenever the app needs it, when the build points the identity service
// at this computer, so that a start from the desktop entry, the login item or a vostrand: link signs in as one from
// scripts/run does.
//
// ensureReady() (at launch, when a sign-in begins, when a request finds no proven service): ask who answers on the
// configured port. This user's service (it proves it holds the key) is used as it is; so is this user's service
// standing in for the port (its route, Platform/LocalServiceKey.h). Nothing: start vostrand-identity from the app's
// own folder on that port. Another program: start it on a free port of the kernel's choosing, standing in for the
// configured one, where the app's transport then sends everything meant for that port. After a start it asks again
// every poll interval until the service proves itself, it ends, or the polls run out. Every probe runs on the thread
// pool and is bounded by its own time-outs; the GUI thread only schedules. The preparation object is busy meanwhile
// and carries the problem afterwards (empty once a service is ready); each outcome is logged.
//
// A service this starter started that ends is started again, at most maxRestartsPerMinute times a minute (then the
// sheet shows the failure until the next sign-in asks again); the proofs the app's transport remembered are
// forgotten at once, so nothing is sent to whatever takes its port.
//
// A service this starter started that runs but no longer proves itself (stopped, stuck, or never ready) is ended
// before anything else: SIGTERM, SIGKILL after kStopWait, both without blocking (the GUI thread only schedules). Once
// it has ended the check starts over, with what answers now: the port it held is waited for (up to
// maxUnprovenPolls answers that prove nothing in a row) before it counts as another program's, so the next service
// runs on the configured port. A start given up on ends its service the same way before the failure is shown.
//
// stop() (the quit's last stage, and destruction) ends the service this starter started, and only that one: SIGTERM
// at once, a wait until the deadline, then SIGKILL; the log says which of the two ended it. The child also gets
// SIGTERM from the kernel should the app die without stopping it.
//
// GUI thread.
class ReferenceServiceStarter final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { idle, checking, starting, reused, started, failed };

    struct Dependencies {
        QUrl identityURL;
        QString executable; // vostrand-identity beside the app
        QString logFile;    // the service's output, appended
        // Blocking: who answers on a port (Platform/LocalServiceProbe.h). Runs on the thread pool.
        std::function<platform::LocalServiceAnswer(quint16 port)> probe;
        // The port a service of this user standing in for the configured one says it bound, if any.
        std::function<std::optional<quint16>(quint16 configuredPort)> standInPort;
        // Called when the service this starter started ends (the app's transport forgets its proofs).
        std::function<void()> serviceEnded;
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        const platform::Clock* clock = nullptr; // the system clock when none
        std::chrono::milliseconds pollInterval {100};
        int maxPolls = 150;
        // Answers in a row that do not prove the service before its start counts as failed, and after one of ours
        // ended, before its port counts as another program's.
        int maxUnprovenPolls = 10;
        int maxRestartsPerMinute = 3;
        LocalServicePreparation* preparation = nullptr; // outlives this; may be none
        std::function<void(const QString& level, const QString& message)> log;
    };

    // The port of an identity URL that names the service on 127.0.0.1; none for any other URL.
    static std::optional<quint16> localPort(const QUrl& identityURL);
    // The standard dependencies: the executable beside this program, the log in the state folder, the user's keys.
    static Dependencies standard(const QUrl& identityURL, LocalServicePreparation* preparation);

    explicit ReferenceServiceStarter(Dependencies dependencies, QObject* parent = nullptr);
    ~ReferenceServiceStarter() override;

    // Probes, and starts the service when none of this user's answers; nothing while a check or start runs.
    void ensureReady();
    void start() { ensureReady(); }
    // True when the service ended by itself before `deadline`; killed otherwise (or none was running: true). Also
    // ends, the same way, one that is being ended in the background; what was to follow that does not happen.
    bool stop(std::chrono::steady_clock::time_point deadline);
    // The quit's first step: from now on no service is started, nor started again; a check under way ends without
    // one. A service that runs stays until stop(): the quit's stages still talk to it.
    void refuseStarts();
    bool refusesStarts() const { return m_startsRefused; }
    // What a service of ours is allowed between SIGTERM and SIGKILL outside the quit (one replaced or given up on,
    // destruction).
    static constexpr std::chrono::milliseconds kStopWait {3000};
    // A killed service is reaped within this, past the deadline.
    static constexpr std::chrono::milliseconds kReapWait {500};

    Outcome outcome() const { return m_outcome; }
    // The text the sheet shows for failed; empty otherwise.
    QString problem() const { return m_problem; }
    // Where the service in use listens: the configured port, or the one its stand-in bound.
    quint16 servicePort() const { return m_servicePort; }
    // The process of the service this starter started, while it runs (for tests).
    qint64 processId() const;

signals:
    void outcomeChanged();

private:
    using Then = void (ReferenceServiceStarter::*)(platform::LocalServiceAnswer);
    void probe(quint16 port, Then then);
    void firstAnswer(platform::LocalServiceAnswer answer);
    void standInAnswer(platform::LocalServiceAnswer answer);
    void pollAnswer(platform::LocalServiceAnswer answer);
    void schedulePoll();
    void launch(bool standIn);
    void giveUp(const QString& problem);
    void retire(std::function<void()> then);
    void retired(QProcess* process);
    void checkAgain();
    void checkAgainAnswer(platform::LocalServiceAnswer answer);
    bool end(QProcess* process, std::chrono::steady_clock::time_point deadline, bool killed);
    void ended(bool killed);
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void finish(Outcome outcome, const QString& problem = {});
    void setBusy();
    bool mayRestart();
    QString address(quint16 port) const;
    void log(const QString& level, const QString& message) const;

    Dependencies m_deps;
    quint16 m_port = 0;        // the configured port
    quint16 m_servicePort = 0; // where ours answers (or is expected to)
    bool m_standingIn = false;
    bool m_startsRefused = false;
    Outcome m_outcome = Outcome::idle;
    QString m_problem;
    QPointer<QProcess> m_process;
    std::unique_ptr<platform::OneShotTimer> m_pollTimer;
    int m_polls = 0;
    int m_unprovenPolls = 0;
    // A service of ours being ended in the background, and what follows once it has ended.
    QPointer<QProcess> m_retiring;
    std::unique_ptr<platform::OneShotTimer> m_retireTimer;
    std::function<void()> m_afterRetire;
    bool m_retiringKilled = false;
    bool m_retiredHeldPort = false; // it listened on the configured port
    std::deque<platform::Clock::TimePoint> m_restarts;
};

} // namespace vostrand
