#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

class QLocalServer;

namespace platform {

// One primary process per user session. Later starts hand their message to the primary over a Unix socket and
// exit; the primary turns the messages into `messageReceived`.
//
// The claim runs before any Qt application object exists (a second start may have no display at all), so it uses
// plain blocking sockets. A file lock beside the socket, held for the primary's whole life, decides who the
// primary is: a stale socket of a dead primary is removed under that lock, and two starts at once give one primary.
//
// Frames: a 4-byte big-endian length, then "url <URL>" or "activate"; one frame per connection, answered by one
// byte once the primary has taken it.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        primary,    // this process is the primary: call listen() once the application object exists
        forwarded,  // a running primary took the message: exit
        unclaimed,  // the socket folder is unusable, or a primary holds the lock but never answered: run alone
    };

    static constexpr std::size_t maxPayload = 4096;
    static constexpr std::chrono::milliseconds answerTimeout{2000};
    // A primary on a busy machine can take well over ten seconds from its claim to a running event loop; running
    // alone beside it then opens a second window, so the wait is long and ends early only when the holder goes.
    static constexpr std::chrono::milliseconds startupGrace{30000};

    // `$XDG_RUNTIME_DIR/vostrand/instance`; without a runtime folder, `instance` in the folder
    // `Vostrand/instance` of the user's state folder; empty (no claim) when there is no home folder either.
    static std::string defaultSocketPath();
    // "url <URL>" for the first argument with the scheme "vostrand:" (any case) that fits a frame, else "activate".
    static std::string messageForArguments(int argc, char** argv);

    explicit SingleInstance(std::string socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocking and Qt-free. Each knock waits `answerTimeout` for an answer; a live lock holder that is still starting
    // gets `startupGrace` in all.
    Claim claimOrForward(const std::string& message);
    // Primary only, once a Q(Core)Application exists. False when the socket cannot be bound.
    bool listen();
    // For the primary's quit: the socket goes, and a message arriving on a connection taken before is dropped
    // unanswered. The lock stays until the process ends, so a later start knocks until then and becomes the primary.
    void refuseMessages();
    bool isRefusingMessages() const { return m_refusing; }

    const std::string& socketPath() const { return m_socketPath; }

    // Sends one frame to whatever listens on `socketPath`; true when it answered within `timeout`.
    static bool forward(const std::string& socketPath, const std::string& message,
                        std::chrono::milliseconds timeout = answerTimeout);
    // The payload of a frame, nullopt when `frame` is not exactly one well-formed frame.
    static std::optional<std::string> parseFrame(const std::string& frame);
    static std::string makeFrame(const std::string& message);

signals:
    // "activate" or "url <URL>".
    void messageReceived(const QString& message);

private:
    void acceptConnections();

    std::string m_socketPath;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    bool m_refusing = false;
};

} // namespace platform
