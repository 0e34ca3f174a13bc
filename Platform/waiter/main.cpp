// vostrand-waiter: the go-between of a detached launch (platform::DetachedLaunch). The app spawns it without a fork
// of its own memory (posix_spawn: the child shares the app's pages only until this exec): a fork of the whole app,
// however short-lived, would leave every page of the app's heap copy-on-write, and the app would fault each one in
// again at its next write (thousands of faults in the quit's teardown alone).
//
// Usage (DetachedLaunch only): vostrand-waiter <grace in ms> <keeper: 0 or 1> <program> [<argument>...]
// It starts in a session of its own with /dev/null on 0 to 2, every signal at its default (it sets the C library's
// own back itself) and none blocked, and:
//   3  the write end of the app's status pipe
//   4  where the program's output goes (a pipe the app reads, or /dev/null)
//   5  with a keeper: the output pipe opened anew, the keeper's to drain once the app stops reading
//   6  with a keeper: the lifeline's read end, which ends when the app stops reading
// Nothing else of the app's.
//
// It starts the keeper and the program, each as a program started by the desktop would be (signals at their
// defaults, SIGPIPE too, an empty mask, transparent huge pages as the system gives them, standard input /dev/null, no
// descriptor beyond the standard three; the keeper also gets its lifeline on 3), and tells through 3 one record: the
// program could not be started, it ended within the grace, or it still runs. Then, while it runs, it waits for
// whichever comes first:
// - the program's end: it writes a second record (how it ended) to 3 and exits;
// - the app's end, or the app stops watching (the read end closed: POLLERR on ours): it exits at once, and the system
//   adopts the program, which it never touches.
// Any other child (the keeper) is reaped without a word. SIGCHLD is blocked and taken only inside sigtimedwait and
// ppoll, so no end slips between the check and the wait.
//
// Plain C++ and system calls: no Qt, nothing of the app.
#include "Platform/waiter/WaiterProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::waiter::Record;

constexpr int kStatus = platform::waiter::kStatusDescriptor;
constexpr int kOutput = platform::waiter::kOutputDescriptor;
constexpr int kKeeperInput = platform::waiter::kKeeperInputDescriptor;
constexpr int kKeeperLifeline = platform::waiter::kKeeperLifelineDescriptor;

void childEnded(int) {}

// Every signal at its default action, the C library's own too: posix_spawn leaves those ignored in the process it
// starts, and an ignored signal stays ignored through exec, into the program. The C library refuses to touch them
// through sigaction, so this asks the kernel.
void everySignalAtItsDefault()
{
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    };
    const KernelAction byDefault {SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < 65; ++signal)
        ::syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof byDefault.mask); // SIGKILL, SIGSTOP fail
}

[[noreturn]] void report(const Record& record)
{
    platform::waiter::send(kStatus, record);
    ::_exit(0);
}

// What a child does before its exec: SIGPIPE, which the waiter ignores for its own writes, back to the default unless
// `ignorePipe`, and the waiter's blocked SIGCHLD unblocked.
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
    // Out of the way of the numbers the children rearrange.
    for (int& end : execPipe) {
        const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, kKeeperLifeline + 1);
        ::close(end);
        end = moved;
    }
    if (execPipe[0] < 0 || execPipe[1] < 0) {
        error = errno;
        return -1;
    }
    const pid_t pid = ::fork();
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

// The keeper: the output's read end on its standard input, /dev/null on its output (as the waiter's), the lifeline on
// 3, nothing else.
[[noreturn]] void runKeeper(int execFailedPipe)
{
    const int failed = ::fcntl(execFailedPipe, F_DUPFD_CLOEXEC, kKeeperLifeline + 1);
    ::dup2(kKeeperInput, STDIN_FILENO);
    ::dup2(kKeeperLifeline, 3);
    ::close(kOutput);
    ::close(kKeeperInput);
    ::close(kKeeperLifeline);
    startsAfresh(false);
    char shell[] = "sh";
    char dashC[] = "-c";
    // Waits until the lifeline ends (the app stopped reading), then drains standard input to nowhere until its last
    // writer has gone. `cat` where there is one; the shell's own loop (a byte a read) where not.
    char script[] = "read -r line <&3\n"
                    "exec 3<&-\n"
                    "command -v cat >/dev/null && exec cat\n"
                    "while read -r line; do :; done\n";
    char* const argv[] = {shell, dashC, script, nullptr};
    ::execve("/bin/sh", argv, environ);
    execFailed(failed);
}

// The program: /dev/null on its input (as the waiter's), the output on its standard output and error.
[[noreturn]] void runProgram(char** argv, int execFailedPipe, bool ignorePipe)
{
    ::dup2(kOutput, STDOUT_FILENO);
    ::dup2(kOutput, STDERR_FILENO);
    ::close(kStatus);
    ::close(kOutput);
    ::close(kKeeperInput);
    ::close(kKeeperLifeline);
    startsAfresh(ignorePipe);
    ::execve(argv[0], argv, environ);
    execFailed(execFailedPipe);
}

timespec operator-(const timespec& a, const timespec& b)
{
    timespec d {a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
    if (d.tv_nsec < 0) {
        d.tv_nsec += 1000000000L;
        --d.tv_sec;
    }
    return d;
}

enum class Program { running, ended, notOurs };

// Reaps every child that has ended; `status` is set when `program` was one of them. No child left at all means the
// program is not ours to wait for (it was reaped already): nothing more can be told.
Program reapChildren(pid_t program, int& status)
{
    Program state = Program::running;
    for (;;) {
        int childStatus = 0;
        const pid_t pid = ::waitpid(-1, &childStatus, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0 && state == Program::running)
            return Program::notOurs;
        if (pid <= 0)
            return state;
        if (pid == program) {
            status = childStatus;
            state = Program::ended;
        }
    }
}

// Waits for the program's end until the grace is over; reports it and exits when it came.
void watchForTheGrace(pid_t program, long graceMillis, const sigset_t& childEnded)
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline = now;
    deadline.tv_sec += graceMillis / 1000;
    deadline.tv_nsec += (graceMillis % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    for (;;) {
        int status = 0;
        const Program state = reapChildren(program, status);
        if (state == Program::ended)
            report(platform::waiter::endOf(status));
        if (state == Program::notOurs)
            report({platform::waiter::running, 0}); // it started, that is all that can be told
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec left = deadline - now;
        if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
            return;
        ::sigtimedwait(&childEnded, nullptr, &left);
    }
}

// Waits for the program's end or the app's; tells the first.
int watchOn(pid_t program, const sigset_t& whileWaiting)
{
    for (;;) {
        int status = 0;
        const Program state = reapChildren(program, status);
        if (state == Program::notOurs)
            return 0;
        if (state == Program::ended)
            report(platform::waiter::endOf(status));
        // No event asked for: a pipe's write end reports POLLERR once no reader is left, whatever is asked.
        pollfd app {kStatus, 0, 0};
        const int ready = ::ppoll(&app, 1, nullptr, &whileWaiting);
        if (ready > 0 && (app.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return 1;
    }
}

bool parseNumber(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    long grace = 0;
    long keeper = 0;
    if (argc < 4 || !parseNumber(argv[1], grace) || !parseNumber(argv[2], keeper) || keeper > 1)
        return 2;
    char** programArgv = argv + 3;

    // The app may have turned transparent huge pages off for itself, which passes through exec; the system's
    // choice is the program's.
    ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    everySignalAtItsDefault();
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr); // our own last write, to an app that has gone
    action.sa_handler = childEnded;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t childEndedSet;
    ::sigemptyset(&childEndedSet);
    ::sigaddset(&childEndedSet, SIGCHLD);
    sigset_t whileWaiting;
    ::sigprocmask(SIG_BLOCK, &childEndedSet, &whileWaiting);
    ::sigdelset(&whileWaiting, SIGCHLD);

    int error = 0;
    bool kept = false;
    if (keeper == 1) {
        kept = spawn([](int execFailedPipe) { runKeeper(execFailedPipe); }, error) > 0;
        ::close(kKeeperInput);
        ::close(kKeeperLifeline);
    }
    // Without a keeper nobody drains a pipe we stop reading: SIGPIPE stays ignored in the program rather than
    // kill it (see DetachedLaunch.h).
    struct stat output {};
    const bool outputIsPipe = ::fstat(kOutput, &output) == 0 && S_ISFIFO(output.st_mode);
    const bool ignorePipe = outputIsPipe && !kept;
    const pid_t program = spawn(
        [programArgv, ignorePipe](int execFailedPipe) { runProgram(programArgv, execFailedPipe, ignorePipe); },
        error);
    ::close(kOutput);
    if (program < 0)
        report({platform::waiter::notStarted, error});

    watchForTheGrace(program, grace, childEndedSet);
    platform::waiter::send(kStatus, {platform::waiter::running, 0});
    return watchOn(program, whileWaiting);
}
