#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

namespace platform {

// Starts a program the user keeps after we have gone (a web browser, the desktop's opener and what it starts), so
// that nothing of ours can end it:
// - It is not our child: a go-between we fork starts it in a session of its own and exits, and the system adopts
//   it. No owner's destructor kills it at our exit, and no hang-up or Ctrl+C of our terminal reaches it.
// - SIGPIPE is ignored in it (an ignored disposition survives exec): the pipe it may write its output to is read
//   only while we run, and when that closes, its next write fails with EPIPE instead of killing it.
// - Its other signal dispositions are the defaults and its signal mask is empty, whatever ours are; standard input
//   is /dev/null; it keeps no descriptor of ours beyond the three standard ones.
//
// Whether it opened is learnt from the go-between, which waits for it up to `grace` and then tells, through a pipe,
// one of: it could not be started (exec failed), it ended within the grace (its exit status or signal), it was still
// running when the grace was over. Then the go-between exits, and we reap it without blocking. What the program
// does after that is no concern of ours: it is never reported, so an end long after it opened cannot pass for a
// failure to open.
//
// Between fork and exec only async-signal-safe calls run (`_Fork`, which runs no fork handlers, then syscalls on
// data prepared before the fork), as is required in a process with threads.
//
// Call on a thread with a Qt event loop (the GUI thread); `settled` runs once on it, at once when no go-between
// could be forked, and never when the application object goes first.
class DetachedLaunch final {
public:
    enum class End {
        running,    // still running when the grace was over
        exited,     // ended within the grace; detail: its exit status
        signalled,  // ended within the grace by a signal; detail: the signal
        notStarted, // detail: the errno of the fork or exec that failed
    };
    struct Outcome {
        End end = End::notStarted;
        int detail = 0;
        bool operator==(const Outcome&) const = default;
    };
    using Settled = std::function<void(const Outcome& outcome)>;

    // Starts `program` (a path; run as it is, never looked up) with `arguments` (after the program's own name).
    // `output`: a descriptor the program gets as its standard output and error, or -1 for /dev/null; the caller
    // keeps its own copy and closes it.
    static void start(const QByteArray& program, const QList<QByteArray>& arguments, int output,
                      std::chrono::milliseconds grace, Settled settled);

    DetachedLaunch() = delete;
};

} // namespace platform
