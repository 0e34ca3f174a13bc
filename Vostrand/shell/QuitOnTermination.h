#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vostrand {

// SIGTERM and SIGINT end the process the way a quit from the menu does, so what quitting does (the analytics
// flush, the error telemetry's bounded stop) also runs when the session or the user ends the process. The handler
// only writes a byte to a pipe; the GUI thread reads it and calls `quit`. A second signal while the first is still
// being handled ends the process at once (the default action), so a hung quit can always be ended.
//
// One at a time; GUI thread. Destruction restores the default actions.
class QuitOnTermination final : public QObject {
    Q_OBJECT
public:
    // `quit` defaults to QCoreApplication::quit.
    explicit QuitOnTermination(std::function<void()> quit = {}, QObject* parent = nullptr);
    ~QuitOnTermination() override;

    // False when the pipe or the handlers could not be set up (the signals then keep their default action).
    bool isInstalled() const { return m_installed; }

    // From the moment the application starts quitting (aboutToQuit: the menu, the last window, a signal), the
    // process ends within `limit` whatever its teardown waits for: a call that never comes back (a keyring prompt no
    // one answers, a Secret Service that does not reply) is cut off with _exit. What must not be lost is saved before
    // then: the settings at aboutToQuit; a session refresh on the wire and the keyring's writes in one bounded wait
    // after the event loop (QuitSettlement).
    static constexpr std::chrono::milliseconds quitDeadline {1800};
    void endWithinAfterQuit(std::chrono::milliseconds limit = quitDeadline);

private:
    void readSignal();

    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};

} // namespace vostrand
