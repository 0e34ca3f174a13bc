#include "Platform/DetachedLaunch.h"

#include "Platform/waiter/WaiterProtocol.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// What the go-between writes once, and the waiter it becomes a second time when the program ends after the grace.
using Record = waiter::Record;
static_assert(static_cast<std::int32_t>(DetachedLaunch::End::running) == waiter::running
              && static_cast<std::int32_t>(DetachedLaunch::End::exited) == waiter::exited
              && static_cast<std::int32_t>(DetachedLaunch::End::signalled) == waiter::signalled
              && static_cast<std::int32_t>(DetachedLaunch::End::notStarted) == waiter::notStarted);

// Waits until the lifeline ends (we stopped reading), then drains standard input to nowhere until its last writer
// has gone. `cat` where there is one; the shell's own loop (a byte a read) where not.
constexpr char kKeeperScript[] = "read -r line <&3\n"
                                 "exec 3<&-\n"
                                 "command -v cat >/dev/null && exec cat\n"
                                 "while read -r line; do :; done\n";
constexpr char kShell[] = "/bin/sh";

// Everything the forked processes touch, made before the fork: they may not allocate.
struct Prepared {
    const char* program;
    char* const* argv;
    char* const* keeperArgv;
    int input;          // /dev/null, above the standard descriptors
    int output;         // above the standard descriptors
    bool outputIsPipe;
    int keeperInput;    // the output pipe's read end, opened anew; -1: no keeper
    int keeperLifeline; // the lifeline's read end; -1: no keeper
    int status;         // the go-between's end of the status pipe
    timespec grace;
    const char* waiter;      // the waiter's path; nullptr: none, the go-between just exits after the grace
    char* const* waiterArgv; // its name, then the program's pid written into waiterPid
    char* waiterPid;         // room for a pid's digits and the terminating zero
    // What the go-between keeps, ascending; the rest goes.
    std::array<int, 5> kept;
    int keptCount;
    unsigned openLimit; // where descriptors end when close_range is refused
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

void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
}

// The soft limit on descriptors: none of ours lies at or above it, as we never lower it after opening one.
unsigned openLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return 1U << 20; // the kernel's default ceiling (fs.nr_open)
    return static_cast<unsigned>(limit.rlim_cur);
}

void closeRange(unsigned first, unsigned last, unsigned limit)
{
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    for (unsigned fd = first; fd <= last && fd < limit; ++fd)
        ::close(static_cast<int>(fd));
}

// Every descriptor above the standard three but those the go-between works with. Async-signal-safe.
void closeAllButKept(const Prepared& p)
{
    unsigned from = STDERR_FILENO + 1;
    for (int i = 0; i < p.keptCount; ++i) {
        const unsigned kept = static_cast<unsigned>(p.kept[static_cast<std::size_t>(i)]);
        if (kept > from)
            closeRange(from, kept - 1, p.openLimit);
        from = kept + 1;
    }
    closeRange(from, ~0U, p.openLimit);
}

[[noreturn]] void report(int status, const Record& record)
{
    waiter::send(status, record);
    ::_exit(0);
}

[[noreturn]] void report(int status, DetachedLaunch::End end, int detail)
{
    report(status, Record{static_cast<std::int32_t>(end), detail});
}

// `value` in decimal into `out`, which has room for it. Async-signal-safe.
void formatDecimal(pid_t value, char* out)
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && count < static_cast<int>(sizeof digits));
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

// The program still runs after the grace: says so, then becomes the waiter, which watches it for as long as we run
// without keeping our memory (main.cpp of vostrand-waiter). The program, and the keeper, stay its children across
// the exec; SIGCHLD stays blocked (and pending, if the program has just ended) and SIGPIPE ignored. Where the waiter
// cannot be run the go-between exits, and the program's later end is simply not told. Async-signal-safe calls only.
[[noreturn]] void watchOn(const Prepared& p, pid_t program)
{
    waiter::send(p.status, Record{waiter::running, 0});
    if (p.waiter == nullptr)
        ::_exit(0);
    formatDecimal(program, p.waiterPid);
    // dup2 leaves the copy without close-on-exec; the original closes at exec.
    if (p.status == waiter::kStatusDescriptor)
        ::fcntl(p.status, F_SETFD, 0);
    else if (::dup2(p.status, waiter::kStatusDescriptor) < 0)
        ::_exit(0);
    ::execve(p.waiter, p.waiterArgv, environ);
    ::_exit(0);
}

// What a child of the go-between does before its exec: the go-between's SIGCHLD unblocked, and SIGPIPE, which the
// go-between ignores for its own last write, back to the default unless `ignorePipe`.
void startsAfresh(bool ignorePipe)
{
    if (!ignorePipe) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void execFailed(int execFailedPipe)
{
    const int error = errno;
    while (::write(execFailedPipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The program itself, in the go-between's child. Async-signal-safe calls only.
[[noreturn]] void runProgram(const Prepared& p, int execFailedPipe, bool ignorePipe)
{
    ::dup2(p.input, STDIN_FILENO);
    ::dup2(p.output, STDOUT_FILENO);
    ::dup2(p.output, STDERR_FILENO);
    startsAfresh(ignorePipe);
    ::execve(p.program, p.argv, environ);
    execFailed(execFailedPipe);
}

// The keeper: the output's read end on its standard input, /dev/null on its output, the lifeline on 3.
[[noreturn]] void runKeeper(const Prepared& p, int execFailedPipe)
{
    const int failed = ::fcntl(execFailedPipe, F_DUPFD_CLOEXEC, 4); // out of the way of 3
    ::dup2(p.keeperInput, STDIN_FILENO);
    ::dup2(p.input, STDOUT_FILENO);
    ::dup2(p.input, STDERR_FILENO);
    if (p.keeperLifeline == 3)
        ::fcntl(3, F_SETFD, 0);
    else
        ::dup2(p.keeperLifeline, 3);
    startsAfresh(false);
    ::execve(kShell, p.keeperArgv, environ);
    execFailed(failed);
}

// Forks a child that runs `child(execFailedPipe)` and waits for its exec: its pid, or -1 with `error` set to why it
// could not be started (the child then reaped).
template <class Child>
pid_t spawn(Child child, int& error)
{
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const pid_t pid = ::_Fork();
    if (pid == 0)
        child(execPipe[1]);
    error = errno;
    ::close(execPipe[1]);
    if (pid < 0) {
        ::close(execPipe[0]);
        return -1;
    }
    // The exec pipe ends without a word when exec succeeded (close-on-exec), with its errno when it failed.
    int failure = 0;
    ssize_t count;
    while ((count = ::read(execPipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(execPipe[0]);
    if (count != sizeof failure)
        return pid;
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error = failure;
    return -1;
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

// The go-between: a fresh session, nothing of ours, the keeper and the program started in it, watched for the
// grace, told about, left behind. Async-signal-safe calls only.
[[noreturn]] void goBetween(const Prepared& p)
{
    ::setsid();
    ::dup2(p.input, STDIN_FILENO);
    ::dup2(p.input, STDOUT_FILENO);
    ::dup2(p.input, STDERR_FILENO);
    closeAllButKept(p);
    // Ours may be off since the window's start (HugePageHeap.h); the system's choice is the program's.
    ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    // None of our handlers (crash capture, a SIGCHLD handler that would take the program's end) runs here or in
    // the program. SIGPIPE is ignored for the go-between's own last write alone.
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

    int error = 0;
    bool kept = false;
    if (p.keeperInput >= 0) {
        kept = spawn([&p](int execFailedPipe) { runKeeper(p, execFailedPipe); }, error) > 0;
        ::close(p.keeperInput);
        ::close(p.keeperLifeline);
    }
    const bool ignorePipe = p.outputIsPipe && !kept;
    const pid_t program = spawn(
        [&p, ignorePipe](int execFailedPipe) {
            ::close(p.status);
            runProgram(p, execFailedPipe, ignorePipe);
        },
        error);
    ::close(p.output);
    ::close(p.input);
    if (program < 0)
        report(p.status, DetachedLaunch::End::notStarted, error);

    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = now + p.grace;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended == program)
            report(p.status, waiter::endOf(status));
        if (ended < 0 && errno != EINTR)
            report(p.status, DetachedLaunch::End::running, 0); // not ours to wait for: it started, that is all
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec left = deadline - now;
        if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
            watchOn(p, program);
        ::sigtimedwait(&childEnded, nullptr, &left);
    }
}

// Our side: reads the go-between's record without blocking and tells it; when the program was still running, reads
// on for the waiter's record of its end and tells that too; reaps the go-between (or the waiter it became) once the
// pipe ends. Owned by the application object, so it goes at our exit whatever is pending, and the pipe's closing
// ends the waiter.
//
// The pipe is read as the protocol allows and no further: one record, and a second only after a first that said
// "running", each with an end it may tell. A program of the user's can write into the waiter's end too (it is
// /proc/<pid>/fd/3 to any process of the user's): anything the protocol does not allow closes the pipe and nothing
// more is told, and the waiter's record is told only once the waiter has gone (its end of the pipe closed), which a
// record written by anyone else is not followed by. Each turn of the event loop reads a few bytes at most.
class LaunchWatch final : public QObject {
public:
    LaunchWatch(pid_t goBetween, int status, DetachedLaunch::Settled settled, DetachedLaunch::Ended ended,
                std::optional<std::chrono::milliseconds> watchFor)
        : QObject(QCoreApplication::instance())
        , m_goBetween(goBetween)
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
                // Only the pipe's end may follow now: the waiter (or the go-between) exits after its last record.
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
            return pipeEnded(); // the go-between or the waiter has exited (or was killed mid-record)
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

    // The pipe's end: the go-between or the waiter has exited.
    void pipeEnded()
    {
        closeStatus();
        // Without a whole first record the go-between was killed before it could tell.
        if (const DetachedLaunch::Settled settled = std::exchange(m_settled, nullptr))
            settled({DetachedLaunch::End::notStarted, EIO});
        const DetachedLaunch::Ended ended = std::exchange(m_ended, nullptr);
        if (ended && m_lastEnd && m_received == 0)
            ended(*m_lastEnd);
        reap();
    }

    // Nothing more is told: the waiter ends as it does at our exit (its reader gone), the program lives on. A
    // go-between still within its grace goes on to its end and is reaped then.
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

    // The go-between (or the waiter) exits right after its last record, or once its reader has gone; its end may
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
        while ((ended = ::waitpid(m_goBetween, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == 0) {
            QTimer::singleShot(std::chrono::milliseconds(20), this, [this] { reapOnce(); });
            return;
        }
        deleteLater();
    }

    const pid_t m_goBetween;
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
    const auto fail = [&](int error) {
        closeIfOpen(programsOutput);
        closeIfOpen(keeperInput);
        closeIfOpen(keeperLifeline);
        if (settled)
            settled({End::notStarted, error});
    };
    std::vector<QByteArray> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    QByteArray keeperWords[] = {QByteArray("sh"), QByteArray("-c"), QByteArray(kKeeperScript)};
    char* keeperArgv[] = {keeperWords[0].data(), keeperWords[1].data(), keeperWords[2].data(), nullptr};
    const std::string waiterFile = waiterPath();
    std::string waiterName = waiter::kProgramName;
    char waiterPid[16] = {};
    char* waiterArgv[] = {waiterName.data(), waiterPid, nullptr};

    int input = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (input < 0)
        return fail(errno);
    // Without a pipe, a copy of /dev/null, above the standard three as the child needs it.
    if (programsOutput < 0)
        programsOutput = ::fcntl(input, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int status[2] = {-1, -1};
    if (programsOutput < 0 || ::pipe2(status, O_CLOEXEC) != 0 || (status[1] = aboveStandard(status[1])) < 0) {
        const int error = errno;
        closeIfOpen(input);
        closeIfOpen(status[0]);
        return fail(error);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(grace, decltype(grace)::zero()));
    Prepared prepared{words.front().constData(),
                      argv.data(),
                      keeperArgv,
                      input,
                      programsOutput,
                      output != nullptr,
                      keeperInput,
                      keeperLifeline,
                      status[1],
                      {static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)},
                      waiterFile.empty() ? nullptr : waiterFile.c_str(),
                      waiterArgv,
                      waiterPid,
                      {},
                      0,
                      openLimit()};
    for (const int fd : {prepared.input, prepared.output, prepared.keeperInput, prepared.keeperLifeline,
                         prepared.status}) {
        if (fd >= 0)
            prepared.kept[static_cast<std::size_t>(prepared.keptCount++)] = fd;
    }
    std::sort(prepared.kept.begin(), prepared.kept.begin() + prepared.keptCount);

    const pid_t goBetweenPid = ::_Fork();
    if (goBetweenPid == 0)
        goBetween(prepared);
    const int forkError = errno;
    ::close(status[1]);
    closeIfOpen(input);
    if (goBetweenPid < 0) {
        ::close(status[0]);
        return fail(forkError);
    }
    closeIfOpen(programsOutput);
    closeIfOpen(keeperInput);
    closeIfOpen(keeperLifeline);
    new LaunchWatch(goBetweenPid, status[0], std::move(settled), std::move(ended), watchFor);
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
