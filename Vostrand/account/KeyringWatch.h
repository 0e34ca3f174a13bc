#pragma once

#include "Platform/Clock.h"
#include "Platform/OneShotTimer.h"
#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"
#include "Vostrand/diagnostics/LogLevel.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrand {

// Tells when the keyring leaves a call unanswered for longer than a limit, and when it answers again. The account's
// keyring calls run on the account manager's storage thread and may block without end (an unlock prompt no one sees,
// a hung or stopped Secret Service); what waits on them (the launch restore, a sign-in) would otherwise show a
// spinner and say nothing. watch() wraps the storage so that each call reports its start and its end here.
//
// The limit starts when a call starts while none runs, and ends when none runs any more: the storage thread runs one
// call at a time, so each call has the whole limit to itself. Any end of the call ends the wait, a refusal or a
// failure too (the caller then shows its own failure); the line logged at the end of a wait says which it was: an
// answer, a refusal (a locked collection, a dismissed prompt), a call that gave up without an answer (a D-Bus
// time-out while the Secret Service is stopped or stuck, or the service gone) or another failure.
//
// Threads: a GUI-thread QObject; the limit runs on the injected timer. The wrapped storage may be called on any
// thread and posts each start and end to the watch, in order. It may outlive the watch (the storage thread is never
// joined and keeps it), and then reports nowhere.
class KeyringWatch final : public QObject {
    Q_OBJECT

public:
    using Log = std::function<void(LogLevel level, const QString& message)>;

    struct Dependencies {
        std::chrono::milliseconds limit {5000};
        platform::OneShotTimerFactory timers = platform::systemOneShotTimers();
        // Measures the wait for the log line. Default: the system clock.
        std::shared_ptr<const platform::Clock> clock;
        // A warning when a call passes the limit, a line when the call ends after that; none: nothing logged.
        Log log;
    };

    explicit KeyringWatch(Dependencies dependencies, QObject* parent = nullptr);
    ~KeyringWatch() override;

    // `storage` with every call reported here.
    std::shared_ptr<tolvane::TolvaneAccountDataStorage> watch(std::shared_ptr<tolvane::TolvaneAccountDataStorage> storage);

    // A call has been running for longer than the limit.
    bool isWaiting() const { return m_waiting; }

signals:
    void isWaitingChanged();

private:
    struct Relay;
    class WatchedStorage;
    // How a call ended, as far as the keyring's part goes.
    enum class CallEnd { answered, refused, noAnswer, failed };

    void callBegan();
    void callEnded(CallEnd end);
    void passLimit();
    void log(LogLevel level, const QString& message) const;

    Dependencies m_deps;
    std::shared_ptr<const platform::Clock> m_clock;
    std::unique_ptr<platform::OneShotTimer> m_timer;
    std::shared_ptr<Relay> m_relay;
    int m_running = 0;
    std::chrono::steady_clock::time_point m_since;
    bool m_waiting = false;
};

} // namespace vostrand
