#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vostrand {

// SIGTERM and SIGINT end the process the way a quit from the menu does, so what quitting does (AppQuit's stages)
// also runs when the session or the user ends the process. The handler only writes a byte to a pipe; the GUI thread
// reads it and calls `quit`. A second signal while the first is still being handled ends the process at once (the
// default action), so a hung quit can always be ended.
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

private:
    void readSignal();

    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};

} // namespace vostrand
