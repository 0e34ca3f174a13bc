/*
 * Decides by a file lock which process is the primary and carries one short message from each
 * later start to it over a Unix socket. A start calls claimOrForward(), which either takes the
 * lock or knocks with forward() until it is answered, the lock comes free or the time is up. The
 * primary then calls listen(); from there acceptConnections() collects each client's frame, checks
 * it with parseFrame(), answers one byte and emits the message. The open lock descriptor is the
 * claim itself, so the socket path is unlinked only while it is held.
 */
#include "Platform/SingleInstance.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char answerByte = '\x01';

std::string parentFolder(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A folder only this user can enter: a link, someone else's folder or one open to others is refused, since whoever
// controls it could stand in for the primary.
bool privateFolder(const std::string& path)
{
    if (!createFolders(path, 0700))
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    // Any permission bit for group or others refuses the folder: 0700 passes, 0750 does not.
    // lstat() looks at a link itself, so a link fails the folder test.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // `>=` leaves room for the terminating zero that the memset put there; a path cut short would
    // name another socket.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool sendAll(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an error return; a plain send would
        // raise SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Both ends use this check: forward() before sending and parseFrame() on what arrived. "url " with
// nothing after it is refused.
bool validMessage(const std::string& message)
{
    return message == "activate" || (message.rfind("url ", 0) == 0 && message.size() > 4);
}

} // namespace

std::string SingleInstance::defaultSocketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/vostrand/instance";
    // Never a folder of the shared temporary one: another user could create it first and answer in our place.
    const std::string state = xdgFolder(XdgFolder::state);
    return state.empty() ? std::string() : state + "/Vostrand/instance/instance";
}

std::string SingleInstance::messageForArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        // "vostrand:" has nine characters. Only this copy is lowercased; the message carries the
        // argument as it was typed.
        std::string scheme = argument.substr(0, 9);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        if (scheme != "vostrand:")
            continue;
        std::string message = "url " + argument;
        // The limit includes the "url " prefix, so the URL itself may have up to 4092 bytes. The
        // explicit length 3 keeps the leading zero byte in the search set. An argument that fails
        // here is skipped and the search goes on.
        if (message.size() <= maxPayload && message.find_first_of(std::string("\0\r\n", 3)) == std::string::npos)
            return message;
    }
    return "activate";
}

// Writes the length byte by byte, highest first, so the machine's byte order plays no part:
// "activate" has 8 bytes and is sent as 00 00 00 08 and the text, 12 bytes in all.
std::string SingleInstance::makeFrame(const std::string& message)
{
    const auto size = static_cast<std::uint32_t>(message.size());
    std::string frame;
    frame.push_back(static_cast<char>(size >> 24));
    frame.push_back(static_cast<char>(size >> 16));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
    return frame + message;
}

std::optional<std::string> SingleInstance::parseFrame(const std::string& frame)
{
    if (frame.size() < 4)
        return std::nullopt;
    // The step through unsigned char matters where char is signed: a byte from 0x80 up would
    // otherwise widen to a value with all its high bits set and spoil the length.
    const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(frame[i])); };
    const std::uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (size == 0 || size > maxPayload || frame.size() != 4 + std::size_t(size))
        return std::nullopt;
    std::string message = frame.substr(4);
    if (!validMessage(message))
        return std::nullopt;
    return message;
}

SingleInstance::SingleInstance(std::string socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

// The order matters: the server closes first, then the socket path goes, and closing the
// descriptor releases the lock last. Unlinking after the release could remove the socket of the
// next primary.
SingleInstance::~SingleInstance()
{
    if (m_server != nullptr) {
        m_server->close();
        delete m_server;
    }
    if (m_lockFd >= 0) {
        // Still under the lock: the next primary finds no socket of ours.
        ::unlink(m_socketPath.c_str());
        ::close(m_lockFd);
    }
}

bool SingleInstance::forward(const std::string& socketPath, const std::string& message,
                             std::chrono::milliseconds timeout)
{
    sockaddr_un address;
    if (!fillAddress(socketPath, address) || !validMessage(message) || message.size() > maxPayload)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && sendAll(fd, makeFrame(message))) {
        // The deadline is fixed once and the time left is worked out on each pass, so a poll()
        // interrupted by signals does not extend the wait.
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd entry{fd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char reply = 0;
            // A primary that drops the connection without answering makes recv() return 0 or fail,
            // which counts as not answered.
            answered = ::recv(fd, &reply, 1, 0) == 1 && reply == answerByte;
            break;
        }
    }
    ::close(fd);
    return answered;
}

// Alternates between trying the lock and knocking on the socket. If the holder dies meanwhile, the
// next pass gets the lock and this process becomes the primary; if the holder answers, the message
// is delivered.
SingleInstance::Claim SingleInstance::claimOrForward(const std::string& message)
{
    // A second open of the lock file would conflict with this process's own lock, so a repeated
    // call must return here.
    if (m_lockFd >= 0)
        return Claim::primary;
    sockaddr_un address;
    if (!fillAddress(m_socketPath, address) || !privateFolder(parentFolder(m_socketPath)))
        return Claim::unclaimed;
    const std::string lockPath = m_socketPath + ".lock";
    // O_CLOEXEC keeps the lock out of programs started later: an inherited descriptor would hold
    // it after the primary has ended. O_NOFOLLOW refuses a link in the lock file's place.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return Claim::unclaimed;

    // The lock holder is alive (the kernel drops the lock with its process) but may still be starting up, its event
    // loop not yet running: give it longer than a single answer before running alone beside it.
    const auto deadline = Clock::now() + startupGrace;
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            // No live primary holds the lock: whatever socket is there was left by a dead one.
            ::unlink(m_socketPath.c_str());
            // The descriptor stays open from here on; closing it would give up the claim.
            m_lockFd = lockFd;
            return Claim::primary;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // The primary may still be starting (its socket not bound yet): keep knocking until the deadline.
        if (forward(m_socketPath, message, std::min(left, answerTimeout))) {
            ::close(lockFd);
            return Claim::forwarded;
        }
        // A missing socket makes forward() fail at once, so without this pause the loop would
        // spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(lockFd);
    return Claim::unclaimed;
}

bool SingleInstance::listen()
{
    // Without the claim this returns false; once a server exists it returns true and leaves it
    // alone.
    if (m_lockFd < 0 || m_server != nullptr)
        return m_server != nullptr;
    auto server = new QLocalServer;
    // Limits the socket to this user, and has to be set before listen() creates it.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    ::unlink(m_socketPath.c_str());
    if (!server->listen(QString::fromStdString(m_socketPath))) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::refuseMessages()
{
    // Closing the server does not end connections already accepted; their read handler checks this
    // flag before it answers.
    m_refusing = true;
    if (!m_server)
        return;
    m_server->close();
    // Still under the lock: a later start finds no socket and waits for the lock.
    ::unlink(m_socketPath.c_str());
}

void SingleInstance::acceptConnections()
{
    // One signal may stand for several waiting clients, so the queue is emptied each time.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A frame may arrive in pieces, so the bytes are gathered across calls. The handler shares
        // ownership of the buffer, which outlives this function that way.
        auto buffer = std::make_shared<std::string>();
        // A client that sends too little too slowly is dropped; it never holds up the others.
        auto timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
        timer->start(answerTimeout);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, timer] {
            const QByteArray chunk = socket->readAll();
            buffer->append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            if (buffer->size() < 4)
                return;
            const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*buffer)[i])); };
            const std::size_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
            // Checked as soon as the length is known, so an oversized frame is dropped without
            // waiting for its body. Bytes beyond the one frame are refused too.
            if (size == 0 || size > maxPayload || buffer->size() > 4 + size) {
                timer->stop();
                socket->abort();
                socket->deleteLater();
                return;
            }
            if (buffer->size() < 4 + size)
                return;
            timer->stop();
            const auto message = parseFrame(*buffer);
            if (!message || m_refusing) {
                socket->abort();
                socket->deleteLater();
                return;
            }
            // The answer goes out before the signal is emitted, so a slow receiver of the message
            // cannot make this client time out and knock again.
            socket->write(&answerByte, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(QString::fromStdString(*message));
        });
    }
}

} // namespace platform
