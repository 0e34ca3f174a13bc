// vostrand-waiter: what a detached launch's go-between becomes once the program it started has outlived the grace
// (platform::DetachedLaunch). The go-between is a fork of the whole app; kept alive for the program's life it would
// pin the app's memory, so it execs this instead and keeps the program as its child across the exec.
//
// Usage (the go-between's exec only): vostrand-waiter <pid>, with the write end of the app's status pipe on 3 and
// /dev/null on 0 to 2. It waits for whichever comes first:
// - the program's end: it writes a second record (how it ended) to 3 and exits;
// - the app's end (the read end closed: POLLERR on ours): it exits at once, and the system adopts the program,
//   which it never touches.
// Any other child (the output keeper) is reaped without a word. SIGCHLD arrives blocked from the go-between (and may
// already be pending); it is unblocked only inside ppoll, so no end slips between the check and the wait.
//
// Plain C++ and system calls: no Qt, nothing of the app.
#include "Platform/waiter/WaiterProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kStatus = platform::waiter::kStatusDescriptor;

void childEnded(int) {}

enum class Program { running, ended, notOurs };

// Reaps every child that has ended; `status` is set when `program` was one of them. No child left at all means the
// program is not ours to wait for (it never was, or it was reaped already): nothing more can be told.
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    char* end = nullptr;
    const long parsed = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || parsed <= 0)
        return 2;
    const auto program = static_cast<pid_t>(parsed);

    struct sigaction action {};
    action.sa_handler = childEnded;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGCHLD);
    sigset_t whileWaiting;
    ::sigprocmask(SIG_BLOCK, &blocked, &whileWaiting);
    ::sigdelset(&whileWaiting, SIGCHLD);

    for (;;) {
        int status = 0;
        const Program state = reapChildren(program, status);
        if (state == Program::notOurs)
            return 0;
        if (state == Program::ended) {
            // SIGPIPE stays ignored as the go-between left it.
            platform::waiter::send(kStatus, platform::waiter::endOf(status));
            return 0;
        }
        // No event asked for: a pipe's write end reports POLLERR once no reader is left, whatever is asked.
        pollfd app{kStatus, 0, 0};
        const int ready = ::ppoll(&app, 1, nullptr, &whileWaiting);
        if (ready > 0 && (app.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return 1;
    }
}
