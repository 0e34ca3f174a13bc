#pragma once

#include "Platform/LocalServiceProbe.h"
#include "Platform/OneShotTimer.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vostrand {

class LocalServicePreparation;

// Starts the app's own reference service when the build points the identity service at this computer, so that a
// start from the desktop entry, the login item or a vostrand: link signs in as one from scripts/run does.
//
// start(): when the identity URL is http on 127.0.0.1 (where the service listens), ask who answers on its port. This user's service
// (it proves it holds the key) is used as it is. Nothing: start vostrand-identity from the app's own folder on that
// port (its data in its default folder, its output appended to the log file) and ask again every poll interval
// until it proves itself, it ends, or the polls run out. Something that cannot prove itself holds the port: that is
// a problem to show, never a reason to wait, and no second service is started. Every probe runs on the thread
// pool and is bounded by its own time-outs; the GUI thread only schedules. The preparation object is busy
// meanwhile and carries the problem afterwards; each outcome is logged.
//
// stop() (also on destruction) ends the service this starter started, and only that one: SIGTERM, a bounded wait,
// then SIGKILL. The child also gets SIGTERM from the kernel should the app die without stopping it.
//
// GUI thread.
class ReferenceServiceStarter final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { idle, checking, starting, reused, started, portHeld, failed };

    struct Dependencies {
        QUrl identityURL;
        QString executable; // vostrand-identity beside the app
        QString logFile;    // the service's output, appended
        // Blocking: who answers on the port (Platform/LocalServiceProbe.h). Runs on the thread pool.
        std::function<platform::LocalServiceAnswer(quint16 port)> probe;
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        std::chrono::milliseconds pollInterval {100};
        int maxPolls = 150;
        // Answers in a row that do not prove the service before its start counts as failed (another program may
        // answer for a moment while ours finds the port taken and ends).
        int maxUnprovenPolls = 10;
        LocalServicePreparation* preparation = nullptr; // outlives this; may be none
        std::function<void(const QString& level, const QString& message)> log;
    };

    // The port of an identity URL that names the service on 127.0.0.1; none for any other URL.
    static std::optional<quint16> localPort(const QUrl& identityURL);
    // The standard dependencies: the executable beside this program, the log in the state folder, the user's key.
    static Dependencies standard(const QUrl& identityURL, LocalServicePreparation* preparation);

    explicit ReferenceServiceStarter(Dependencies dependencies, QObject* parent = nullptr);
    ~ReferenceServiceStarter() override;

    void start();
    void stop();

    Outcome outcome() const { return m_outcome; }
    // The text the sheet shows for portHeld and failed; empty otherwise.
    QString problem() const { return m_problem; }
    // The process of the service this starter started, while it runs (for tests).
    qint64 processId() const;

signals:
    void outcomeChanged();

private:
    void probe(void (ReferenceServiceStarter::*then)(platform::LocalServiceAnswer));
    void firstAnswer(platform::LocalServiceAnswer answer);
    void pollAnswer(platform::LocalServiceAnswer answer);
    void launch();
    void processEnded(int exitCode, QProcess::ExitStatus status);
    void finish(Outcome outcome, const QString& problem = {});
    void portHeld();
    void log(const QString& level, const QString& message) const;

    Dependencies m_deps;
    quint16 m_port = 0;
    Outcome m_outcome = Outcome::idle;
    QString m_problem;
    QPointer<QProcess> m_process;
    std::unique_ptr<platform::OneShotTimer> m_pollTimer;
    int m_polls = 0;
    int m_unprovenPolls = 0;
};

} // namespace vostrand
