#pragma once

#include <cstddef>

namespace platform {

// An alternate signal stack for the calling thread, so that a crash handler installed with SA_ONSTACK still runs
// when the thread has overflowed its own stack. Each thread has its own alternate stack; the one of the thread that
// installed the handler does not serve the others.
//
// Every thread the program starts (scan workers, the log writer, pool tasks) calls forThisThread() first. It is
// cheap after the first call on a thread; the stack (with a guard page below it) is freed when the thread ends.
class SignalStack final {
public:
    static constexpr std::size_t size = 64 * 1024;

    // Gives the calling thread an alternate signal stack unless it already has one. Returns whether it has one.
    static bool forThisThread();

    SignalStack() = delete;
};

} // namespace platform
