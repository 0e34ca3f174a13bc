#pragma once

// What vostrand-waiter tells the app through the status pipe, and the descriptors the app hands it (its usage is at
// the top of its main.cpp). Plain C++ only: the waiter links nothing of ours.

#include <cerrno>
#include <cstdint>

#include <sys/wait.h>
#include <unistd.h>

namespace platform::waiter {

// The waiter's file name, beside the app's executable; at most 15 characters, the kernel's command name.
constexpr char kProgramName[] = "vostrand-waiter";
// Where the waiter finds the status pipe's write end, the program's output, and with a keeper the output opened anew
// and the lifeline's read end.
constexpr int kStatusDescriptor = 3;
constexpr int kOutputDescriptor = 4;
constexpr int kKeeperInputDescriptor = 5;
constexpr int kKeeperLifelineDescriptor = 6;

// One record: an end (DetachedLaunch::End's values) and its detail. The waiter writes one when the program could not
// start, ended within the grace or still runs at its end; in that last case it may write a second, how it ended
// later.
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
