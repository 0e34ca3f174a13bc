#pragma once

// What the go-between and vostrand-waiter tell the app through the status pipe, and how the go-between calls the
// waiter. Plain C++ only: the waiter links nothing of ours.

#include <cerrno>
#include <cstdint>

#include <sys/wait.h>
#include <unistd.h>

namespace platform::waiter {

// The waiter's file name, beside the app's executable; at most 15 characters, the kernel's command name.
constexpr char kProgramName[] = "vostrand-waiter";
// Where the waiter finds the status pipe's write end.
constexpr int kStatusDescriptor = 3;

// One record: an end (DetachedLaunch::End's values) and its detail. The go-between writes one; when the program
// still ran at the grace's end, the waiter may write a second, how it ended later.
struct Record {
    std::int32_t end;
    std::int32_t detail;
};
enum RecordEnd : std::int32_t { running = 0, exited = 1, signalled = 2, notStarted = 3 };

// How a program ended, from its wait status.
inline Record endOf(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return {signalled, WTERMSIG(waitStatus)};
    return {exited, WEXITSTATUS(waitStatus)};
}

// Writes one record. Nobody may read it any more (the app has ended): the writer ignores SIGPIPE, and the write
// just fails. Async-signal-safe.
inline void send(int status, const Record& record)
{
    while (::write(status, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

} // namespace platform::waiter
