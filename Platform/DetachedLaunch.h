#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// Starts a program the user keeps after we have gone (a web browser, the desktop's opener and what it starts), so
// that nothing of ours can end it and nothing of ours lives on in it:
// - It is not our child: vostrand-waiter, a small program of ours beside our executable (Platform/waiter/), starts it
//   in a session of its own, and the system adopts it when the waiter exits. No owner's destructor kills it at our
//   exit, and no hang-up or Ctrl+C of our terminal reaches it.
// - It starts as a program started by the desktop would: every signal disposition the default (SIGPIPE included),
//   an empty signal mask, transparent huge pages as the system gives them to a new process (we may have turned them
//   off for ourselves, and that switch would pass through exec to all it starts), standard input /dev/null, and no
//   descriptor of ours beyond its standard three.
// - The waiter keeps nothing of ours either: it is spawned (posix_spawn, a child that shares our memory only until
//   its exec), never forked from us, with /dev/null on its standard three and only the ends it works with. A fork
//   would hold what we held (the single-instance lock, the X and bus connections, a cache folder's lock) and, however
//   short its life, leave every page of our memory copy-on-write: each of our next writes to a page (a quit's whole
//   teardown) would fault.
//
// Its output. A program's standard output and error go to /dev/null, or to an OutputPipe we read while we run (its
// lines go to our log). A pipe nobody reads any more fails a write with EPIPE and raises SIGPIPE, which by default
// ends the writer: a browser printing a line after we have gone would die of it. Ignoring SIGPIPE in the program
// would pass the ignored disposition on through exec to all it starts (`yes | head -n 1` run from it then prints
// "Broken pipe" instead of ending quietly). So the pipe's reading never ends while a program holds it: beside the
// program the waiter leaves a keeper (a shell: nothing of our memory lives on in it) that holds a read end of its
// own and waits on a lifeline, a pipe whose write end only we hold and never write to. When we stop reading
// (release(), or our end, however it comes), the lifeline ends and the keeper drains the pipe to nowhere until the
// last writer closes it, then ends itself. While we read, it reads nothing. It costs a small process per launch for
// as long as the output is held open (a browser that was not yet running holds it for its life). The other ways out
// are worse: a process of ours kept alive would have to outlive us, a relay copying the output on to us would have
// to outlive its own broken pipe to us (cat and tee end there), and a terminal for output would tell the program it
// runs in one. A keeper that cannot be started leaves SIGPIPE ignored in the program, as a last resort: better a
// disposition passed on than a browser that dies.
//
// Whether it opened is learnt from the waiter, which waits for it up to `grace` and then tells, through a pipe, one
// of: it could not be started (exec failed), it ended within the grace (its exit status or signal), it was still
// running when the grace was over. In the first two cases the waiter then exits, and we reap it without blocking
// once its end of the pipe closes.
//
// A program still running then is watched on for `watchFor` after its start (for as long as we run without one): its
// end within that time is told too (xdg-open giving up after probing a busy desktop for seconds). The waiter keeps it
// as its child, writes a second record when it ends and exits. When we stop watching (after `watchFor`) or end
// first, our end of the pipe closes and the waiter exits at once, leaving the program to the system, untouched: a
// later end is told to no one. Without a waiter beside our executable nothing can be started (notStarted, ENOENT).
//
// The status pipe is read only as far as the protocol allows (a program of the user's can write into the waiter's
// end): anything else ends the watch, and `settled`, if it has not run, hears notStarted with EPROTO.
//
// Call on a thread with a Qt event loop (the GUI thread); `settled` runs once on it, at once when the waiter could not
// be spawned; `ended` at most once after it, only when `settled` was told `running` and the program then ended
// (exited, with status 0 too, or signalled) within `watchFor`. Neither runs after the application object has gone;
// our end never waits for the program.
class DetachedLaunch final {
public:
    enum class End {
        running,    // still running when the grace was over
        exited,     // ended (within the grace, or after it for `ended`); detail: its exit status
        signalled,  // ended by a signal (within the grace, or after it for `ended`); detail: the signal
        notStarted, // detail: the errno of the spawn or exec that failed (EIO, EPROTO: the waiter told nothing
                    // whole, or what the protocol does not allow)
    };
    struct Outcome {
        End end = End::notStarted;
        int detail = 0;
        bool operator==(const Outcome&) const = default;
    };
    using Settled = std::function<void(const Outcome& outcome)>;
    using Ended = std::function<void(const Outcome& outcome)>;

    class OutputPipe;

    // Starts `program` (a path; run as it is, never looked up) with `arguments` (after the program's own name).
    // `output`: where its standard output and error go, or nullptr for /dev/null; start() takes the program's and
    // the keeper's ends out of it (also when it fails), and the caller keeps the pipe while it reads.
    // `watchFor`: from the start, how long a program still running after the grace is watched for its end.
    static void start(const QByteArray& program, const QList<QByteArray>& arguments, OutputPipe* output,
                      std::chrono::milliseconds grace, Settled settled, Ended ended = {},
                      std::optional<std::chrono::milliseconds> watchFor = std::nullopt);

    DetachedLaunch() = delete;
};

// A pipe for a detached program's output: ours to read while we want it, then the keeper's (above). Every end is
// close-on-exec and above the standard three. Move-only; one owner, any thread.
class DetachedLaunch::OutputPipe final {
public:
    // None when the pipes cannot be made (errno says why), also where /proc is missing: the keeper reads through
    // an open file description of its own, the pipe opened anew through /proc/self/fd.
    static std::optional<OutputPipe> open();

    OutputPipe(OutputPipe&& other) noexcept;
    OutputPipe& operator=(OutputPipe&& other) noexcept;
    ~OutputPipe();

    // Ours to read, blocking until we make it otherwise (its flags are ours alone). -1 once released.
    int readEnd() const { return m_read; }
    // We read no more: closes our read end and the lifeline, and the keeper drains the pipe from here on.
    void release();

private:
    friend class DetachedLaunch;
    OutputPipe() = default;
    void closeProgramsEnds();

    int m_read = -1;
    int m_lifeline = -1;       // the lifeline's write end, ours
    int m_write = -1;          // the program's, until start()
    int m_keeperRead = -1;     // the pipe opened anew, the keeper's, until start()
    int m_keeperLifeline = -1; // the lifeline's read end, the keeper's, until start()
};

} // namespace platform
