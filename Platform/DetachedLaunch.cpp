#include "Platform/DetachedLaunch.h"

#include "Platform/waiter/WaiterProtocol.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// What the waiter writes once, and a second time when the program ends after the grace.
using Record = waiter::Record;
static_assert(static_cast<std::int32_t>(DetachedLaunch::End::running) == waiter::running
              && static_cast<std::int32_t>(DetachedLaunch::End::exited) == waiter::exited
              && static_cast<std::int32_t>(DetachedLaunch::End::signalled) == waiter::signalled
              && static_cast<std::int32_t>(DetachedLaunch::End::notStarted) == waiter::notStarted);

// A descriptor above the standard three, as an OutputPipe's ends are; `fd` is closed when it moves.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

// Above the descriptors the waiter is handed its ends on (WaiterProtocol.h).
constexpr int kHighDescriptor = 10;
static_assert(kHighDescriptor > waiter::kKeeperLifelineDescriptor);

// Our side: reads the waiter's first record without blocking and tells it; when the program was still running,
// reads on for its record of the program's end and tells that too; reaps the waiter once the pipe ends. Owned by the
// application object, so it goes at our exit whatever is pending, and the pipe's closing ends the waiter.
//
// The pipe is read as the protocol allows and no further: one record, and a second only after a first that said
// "running", each with an end it may tell. A program of the user's can write into the waiter's end too (it is
// /proc/<pid>/fd/3 to any process of the user's): anything the protocol does not allow closes the pipe and nothing
// more is told, and the waiter's record is told only once the waiter has gone (its end of the pipe closed), which a
// record written by anyone else is not followed by. Each turn of the event loop reads a few bytes at most.
class LaunchWatch final : public QObject {
public:
    LaunchWatch(pid_t waiter, int status, DetachedLaunch::Settled settled, DetachedLaunch::Ended ended,
                std::optional<std::chrono::milliseconds> watchFor)
        : QObject(QCoreApplication::instance())
        , m_waiter(waiter)
        , m_status(status)
        , m_settled(std::move(settled))
        , m_ended(std::move(ended))
        , m_notifier(new QSocketNotifier(status, QSocketNotifier::Read, this))
    {
        ::fcntl(m_status, F_SETFL, ::fcntl(m_status, F_GETFL) | O_NONBLOCK);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readStatus(); });
        if (watchFor)
            QTimer::singleShot(std::max(*watchFor, std::chrono::milliseconds::zero()), this, [this] { boundPassed(); });
    }
    ~LaunchWatch() override
    {
        if (m_status >= 0)
            ::close(m_status);
    }

private:
    // Reads a turn's share: at most a record's bytes a read, a few reads.
    static constexpr int kReadsPerTurn = 4;

    void readStatus()
    {
        // A callback may run a nested event loop, and this again inside it.
        for (int reads = 0; m_status >= 0 && reads < kReadsPerTurn; ++reads) {
            if (!expectsMore()) {
                // Only the pipe's end may follow now: the waiter exits after its last record.
                char extra;
                const ssize_t count = ::read(m_status, &extra, 1);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                if (count > 0)
                    return stopWatching();
                return pipeEnded();
            }
            const ssize_t count =
                ::read(m_status, reinterpret_cast<char*>(&m_record) + m_received, sizeof m_record - m_received);
            if (count > 0) {
                m_received += static_cast<size_t>(count);
                if (m_received == sizeof m_record && !told())
                    return stopWatching();
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            return pipeEnded(); // the waiter has exited (or was killed mid-record)
        }
    }

    bool expectsMore() const { return m_records == 0 || (m_records == 1 && m_firstRunning); }

    // Takes a whole record; false when the protocol does not allow it.
    bool told()
    {
        const auto end = static_cast<DetachedLaunch::End>(m_record.end);
        const DetachedLaunch::Outcome outcome{end, m_record.detail};
        m_received = 0;
        ++m_records;
        if (m_records == 1) {
            if (m_record.end < waiter::running || m_record.end > waiter::notStarted)
                return false;
            m_firstRunning = end == DetachedLaunch::End::running;
            if (!m_firstRunning)
                m_ended = nullptr;
            if (const DetachedLaunch::Settled settled = std::exchange(m_settled, nullptr))
                settled(outcome);
            // Past the bound, the answer just given was the last.
            if (m_firstRunning && m_boundPassed && m_status >= 0)
                stopWatching();
            return true;
        }
        if (end != DetachedLaunch::End::exited && end != DetachedLaunch::End::signalled)
            return false;
        m_lastEnd = outcome;
        return true;
    }

    // The pipe's end: the waiter has exited.
    void pipeEnded()
    {
        closeStatus();
        // Without a whole first record the waiter was killed (or could not run) before it could tell.
        if (const DetachedLaunch::Settled settled = std::exchange(m_settled, nullptr))
            settled({DetachedLaunch::End::notStarted, EIO});
        const DetachedLaunch::Ended ended = std::exchange(m_ended, nullptr);
        if (ended && m_lastEnd && m_received == 0)
            ended(*m_lastEnd);
        reap();
    }

    // Nothing more is told: the waiter ends as it does at our exit (its reader gone), the program lives on. A
    // waiter still within its grace goes on to its end and is reaped then.
    void stopWatching()
    {
        m_ended = nullptr;
        closeStatus();
        if (const DetachedLaunch::Settled settled = std::exchange(m_settled, nullptr))
            settled({DetachedLaunch::End::notStarted, EPROTO});
        reap();
    }

    // The program has outlived the time its end counts for: once its start has been told, nothing more of it is.
    void boundPassed()
    {
        m_boundPassed = true;
        if (m_status >= 0 && m_records >= 1)
            stopWatching();
    }

    void closeStatus()
    {
        if (m_status < 0)
            return;
        m_notifier->setEnabled(false);
        ::close(std::exchange(m_status, -1));
    }

    // The waiter exits right after its last record, or once its reader has gone; its end may
    // take a moment more to become waitable.
    void reap()
    {
        if (m_reaping)
            return;
        m_reaping = true;
        reapOnce();
    }

    void reapOnce()
    {
        pid_t ended;
        while ((ended = ::waitpid(m_waiter, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == 0) {
            QTimer::singleShot(std::chrono::milliseconds(20), this, [this] { reapOnce(); });
            return;
        }
        deleteLater();
    }

    const pid_t m_waiter;
    int m_status;
    DetachedLaunch::Settled m_settled;
    DetachedLaunch::Ended m_ended;
    QSocketNotifier* m_notifier;
    Record m_record{};
    size_t m_received = 0;
    int m_records = 0;
    bool m_firstRunning = false;
    std::optional<DetachedLaunch::Outcome> m_lastEnd;
    bool m_boundPassed = false;
    bool m_reaping = false;
};

// The waiter beside the executable that runs (all of ours are in one folder); empty when there is none to run.
std::string waiterPath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash + 1);
    path += waiter::kProgramName;
    if (::access(path.c_str(), X_OK) != 0)
        return {};
    return path;
}

} // namespace

void DetachedLaunch::start(const QByteArray& program, const QList<QByteArray>& arguments, OutputPipe* output,
                           std::chrono::milliseconds grace, Settled settled, Ended ended,
                           std::optional<std::chrono::milliseconds> watchFor)
{
    // The program's ends leave `output` whatever happens: the caller's read end then sees the pipe end.
    int programsOutput = output ? std::exchange(output->m_write, -1) : -1;
    int keeperInput = output ? std::exchange(output->m_keeperRead, -1) : -1;
    int keeperLifeline = output ? std::exchange(output->m_keeperLifeline, -1) : -1;
    const bool keeper = keeperInput >= 0 && keeperLifeline >= 0;
    int input = -1;
    int status[2] = {-1, -1};
    const auto closeOurs = [&] {
        for (int* fd : {&programsOutput, &keeperInput, &keeperLifeline, &input, &status[1]})
            closeIfOpen(*fd);
    };
    const auto fail = [&](int error) {
        closeOurs();
        closeIfOpen(status[0]);
        if (settled)
            settled({End::notStarted, error});
    };
    const std::string waiterFile = waiterPath();
    if (waiterFile.empty())
        return fail(ENOENT);
    input = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (input < 0)
        return fail(errno);
    // Without a pipe, a copy of /dev/null.
    if (programsOutput < 0 && (programsOutput = ::fcntl(input, F_DUPFD_CLOEXEC, 0)) < 0)
        return fail(errno);
    if (::pipe2(status, O_CLOEXEC) != 0)
        return fail(errno);
    // Each above the numbers the waiter gets them on, so that no dup2 of the spawn overwrites another's source.
    for (int* fd : {&input, &status[1], &programsOutput, &keeperInput, &keeperLifeline}) {
        if (*fd < 0)
            continue;
        const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, kHighDescriptor);
        const int error = errno;
        ::close(std::exchange(*fd, moved));
        if (moved < 0)
            return fail(error);
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_adddup2(&actions, input, standard);
    ::posix_spawn_file_actions_adddup2(&actions, status[1], waiter::kStatusDescriptor);
    ::posix_spawn_file_actions_adddup2(&actions, programsOutput, waiter::kOutputDescriptor);
    if (keeper) {
        ::posix_spawn_file_actions_adddup2(&actions, keeperInput, waiter::kKeeperInputDescriptor);
        ::posix_spawn_file_actions_adddup2(&actions, keeperLifeline, waiter::kKeeperLifelineDescriptor);
    }
    // Nothing else of ours, close-on-exec or not.
    ::posix_spawn_file_actions_addclosefrom_np(
        &actions, (keeper ? waiter::kKeeperLifelineDescriptor : waiter::kOutputDescriptor) + 1);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t every;
    ::sigfillset(&every);
    ::posix_spawnattr_setsigdefault(&attributes, &every);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);

    QByteArray words[] = {QByteArray(waiter::kProgramName),
                          QByteArray::number(static_cast<qint64>(std::max(grace, decltype(grace)::zero()).count())),
                          QByteArray(keeper ? "1" : "0"), program};
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    QList<QByteArray> programArguments = arguments;
    for (QByteArray& argument : programArguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t waiterPid = -1;
    const int error = ::posix_spawn(&waiterPid, waiterFile.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return fail(error);
    closeOurs();
    new LaunchWatch(waiterPid, status[0], std::move(settled), std::move(ended), watchFor);
}

std::optional<DetachedLaunch::OutputPipe> DetachedLaunch::OutputPipe::open()
{
    OutputPipe pipe;
    int output[2];
    int lifeline[2];
    if (::pipe2(output, O_CLOEXEC) != 0)
        return std::nullopt;
    pipe.m_read = aboveStandard(output[0]);
    pipe.m_write = aboveStandard(output[1]);
    if (pipe.m_read < 0 || pipe.m_write < 0)
        return std::nullopt;
    // The keeper's read end is the pipe opened anew, not a copy of ours: a copy would share our open file
    // description and its flags, and the O_NONBLOCK a reader in an event loop sets would make the keeper's reads
    // fail. A writer exists, so the open does not wait.
    const std::string again = "/proc/self/fd/" + std::to_string(pipe.m_read);
    pipe.m_keeperRead = aboveStandard(::open(again.c_str(), O_RDONLY | O_CLOEXEC));
    if (pipe.m_keeperRead < 0 || ::pipe2(lifeline, O_CLOEXEC) != 0)
        return std::nullopt;
    pipe.m_keeperLifeline = aboveStandard(lifeline[0]);
    pipe.m_lifeline = aboveStandard(lifeline[1]);
    if (pipe.m_keeperLifeline < 0 || pipe.m_lifeline < 0)
        return std::nullopt;
    return pipe;
}

DetachedLaunch::OutputPipe::OutputPipe(OutputPipe&& other) noexcept
    : m_read(std::exchange(other.m_read, -1))
    , m_lifeline(std::exchange(other.m_lifeline, -1))
    , m_write(std::exchange(other.m_write, -1))
    , m_keeperRead(std::exchange(other.m_keeperRead, -1))
    , m_keeperLifeline(std::exchange(other.m_keeperLifeline, -1))
{
}

DetachedLaunch::OutputPipe& DetachedLaunch::OutputPipe::operator=(OutputPipe&& other) noexcept
{
    if (this != &other) {
        release();
        closeProgramsEnds();
        m_read = std::exchange(other.m_read, -1);
        m_lifeline = std::exchange(other.m_lifeline, -1);
        m_write = std::exchange(other.m_write, -1);
        m_keeperRead = std::exchange(other.m_keeperRead, -1);
        m_keeperLifeline = std::exchange(other.m_keeperLifeline, -1);
    }
    return *this;
}

DetachedLaunch::OutputPipe::~OutputPipe()
{
    release();
    closeProgramsEnds();
}

void DetachedLaunch::OutputPipe::release()
{
    closeIfOpen(m_read);
    closeIfOpen(m_lifeline);
}

void DetachedLaunch::OutputPipe::closeProgramsEnds()
{
    closeIfOpen(m_write);
    closeIfOpen(m_keeperRead);
    closeIfOpen(m_keeperLifeline);
}

} // namespace platform
