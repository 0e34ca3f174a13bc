#include "Platform/DetachedLaunch.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// What the go-between writes, once, before it exits.
struct Record {
    std::int32_t end;
    std::int32_t detail;
};

// Everything the forked processes touch, made before the fork: they may not allocate.
struct Prepared {
    const char* program;
    char* const* argv;
    int input;  // /dev/null, above the standard descriptors
    int output; // above the standard descriptors
    int status; // the go-between's end of the status pipe
    timespec grace;
};

// A descriptor above the standard three, so that the child's dup2 onto them is never a no-op that keeps
// close-on-exec; `fd` is closed when it moves.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

[[noreturn]] void report(int status, DetachedLaunch::End end, int detail)
{
    const Record record{static_cast<std::int32_t>(end), detail};
    // Nobody may read it any more (our process has ended): SIGPIPE is ignored here, and the write just fails.
    while (::write(status, &record, sizeof record) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// The program itself, in the go-between's child. Async-signal-safe calls only.
[[noreturn]] void runProgram(const Prepared& p, int execFailed)
{
    ::dup2(p.input, STDIN_FILENO);
    ::dup2(p.output, STDOUT_FILENO);
    ::dup2(p.output, STDERR_FILENO);
    // Descriptors of ours that were opened without close-on-exec (a library's socket, a lock) would outlive us in
    // the program: every one closes on exec. An older kernel refuses the flag; then it keeps them, as before.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    // Its dispositions are the go-between's: the defaults, SIGPIPE ignored.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execve(p.program, p.argv, environ);
    const int error = errno;
    while (::write(execFailed, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

timespec operator-(const timespec& a, const timespec& b)
{
    timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += 1000000000L;
        --d.tv_sec;
    }
    return d;
}

timespec operator+(const timespec& a, const timespec& b)
{
    timespec s{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (s.tv_nsec >= 1000000000L) {
        s.tv_nsec -= 1000000000L;
        ++s.tv_sec;
    }
    return s;
}

// The go-between: a fresh session, the program started in it, watched for the grace, told about, left behind.
// Async-signal-safe calls only.
[[noreturn]] void goBetween(const Prepared& p)
{
    ::setsid();
    // None of our handlers (crash capture, a SIGCHLD handler that would take the program's end) runs here or in
    // the program; SIGPIPE is ignored in both.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &action, nullptr); // SIGKILL, SIGSTOP and the C library's own fail, harmlessly
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
    // Blocked, the program's end waits for sigtimedwait.
    sigset_t childEnded;
    ::sigemptyset(&childEnded);
    ::sigaddset(&childEnded, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnded, nullptr);

    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        report(p.status, DetachedLaunch::End::notStarted, errno);
    const pid_t program = ::_Fork();
    if (program < 0)
        report(p.status, DetachedLaunch::End::notStarted, errno);
    if (program == 0) {
        ::close(p.status);
        runProgram(p, execPipe[1]);
    }
    ::close(execPipe[1]);
    ::close(p.output);
    ::close(p.input);

    // The exec pipe ends without a word when exec succeeded (close-on-exec), with its errno when it failed.
    int error = 0;
    ssize_t count;
    while ((count = ::read(execPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (count == sizeof error) {
        while (::waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
        report(p.status, DetachedLaunch::End::notStarted, error);
    }

    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = now + p.grace;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended == program) {
            if (WIFSIGNALED(status))
                report(p.status, DetachedLaunch::End::signalled, WTERMSIG(status));
            report(p.status, DetachedLaunch::End::exited, WEXITSTATUS(status));
        }
        if (ended < 0 && errno != EINTR)
            report(p.status, DetachedLaunch::End::running, 0); // not ours to wait for: it started, that is all
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec left = deadline - now;
        if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
            report(p.status, DetachedLaunch::End::running, 0);
        ::sigtimedwait(&childEnded, nullptr, &left);
    }
}

// Our side: reads the go-between's record without blocking, tells it, and reaps the go-between. Owned by the
// application object, so it goes at our exit whatever is pending.
class LaunchWatch final : public QObject {
public:
    LaunchWatch(pid_t goBetween, int status, DetachedLaunch::Settled settled)
        : QObject(QCoreApplication::instance())
        , m_goBetween(goBetween)
        , m_status(status)
        , m_settled(std::move(settled))
        , m_notifier(new QSocketNotifier(status, QSocketNotifier::Read, this))
    {
        ::fcntl(m_status, F_SETFL, ::fcntl(m_status, F_GETFL) | O_NONBLOCK);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readStatus(); });
    }
    ~LaunchWatch() override
    {
        if (m_status >= 0)
            ::close(m_status);
    }

private:
    void readStatus()
    {
        while (m_received < sizeof m_record) {
            const ssize_t count =
                ::read(m_status, reinterpret_cast<char*>(&m_record) + m_received, sizeof m_record - m_received);
            if (count > 0) {
                m_received += static_cast<size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            break; // the go-between ended without a whole record (killed)
        }
        m_notifier->setEnabled(false);
        ::close(std::exchange(m_status, -1));
        DetachedLaunch::Outcome outcome{DetachedLaunch::End::notStarted, EIO};
        if (m_received == sizeof m_record)
            outcome = {static_cast<DetachedLaunch::End>(m_record.end), m_record.detail};
        if (const DetachedLaunch::Settled settled = std::exchange(m_settled, nullptr))
            settled(outcome);
        reap();
    }

    // The go-between exits right after its record; its end may take a moment more to become waitable.
    void reap()
    {
        pid_t ended;
        while ((ended = ::waitpid(m_goBetween, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == 0) {
            QTimer::singleShot(std::chrono::milliseconds(20), this, [this] { reap(); });
            return;
        }
        deleteLater();
    }

    const pid_t m_goBetween;
    int m_status;
    DetachedLaunch::Settled m_settled;
    QSocketNotifier* m_notifier;
    Record m_record{};
    size_t m_received = 0;
};

} // namespace

void DetachedLaunch::start(const QByteArray& program, const QList<QByteArray>& arguments, int output,
                           std::chrono::milliseconds grace, Settled settled)
{
    const auto fail = [&settled](int error) {
        if (settled)
            settled({End::notStarted, error});
    };
    std::vector<QByteArray> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const int input = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (input < 0)
        return fail(errno);
    // Our own copy of the program's output, above the standard three as the child needs it.
    const int ownOutput = ::fcntl(output >= 0 ? output : input, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int status[2];
    if (ownOutput < 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input);
        if (ownOutput >= 0)
            ::close(ownOutput);
        return fail(error);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(grace, decltype(grace)::zero()));
    const Prepared prepared{words.front().constData(), argv.data(), input, ownOutput, status[1],
                            {static_cast<time_t>(wait.count() / 1000000000),
                             static_cast<long>(wait.count() % 1000000000)}};

    const pid_t goBetweenPid = ::_Fork();
    if (goBetweenPid == 0) {
        ::close(status[0]);
        goBetween(prepared);
    }
    const int forkError = errno;
    ::close(status[1]);
    ::close(input);
    ::close(ownOutput);
    if (goBetweenPid < 0) {
        ::close(status[0]);
        return fail(forkError);
    }
    new LaunchWatch(goBetweenPid, status[0], std::move(settled));
}

} // namespace platform
