// A program launched detached: what it is told (how it ended within the grace, or that it runs on), what it gets of
// ours (nothing: its own session, default signal dispositions, SIGPIPE's too, an empty mask, transparent huge pages as
// a new process has them, no descriptor beyond its standard three), what the waiter keeps of ours while it waits
// (nothing), where its output goes once we stop reading it (to the keeper, which ends with the output), and that the
// waiter leaves no zombie behind, nor any page of ours copy-on-write; a program still running at the grace's end
// watched on by the waiter, until it ends, we stop watching or we end. Scripts in a temporary folder note what they see
// in /proc.
#include "Platform/DetachedLaunch.h"
#include "support/ProcessState.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DetachedLaunch;
using namespace std::chrono_literals;

namespace {

// Children of ours that ended and were never reaped.
int zombieChildren()
{
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t process = pid.toInt(&numeric);
        if (!numeric)
            continue;
        const std::vector<std::string> fields = testsupport::statFields(process);
        if (fields.size() > 1 && fields[0] == "Z" && fields[1] == self)
            ++count;
    }
    return count;
}

// The value of one "Name:\tvalue" line of a /proc status text.
std::string statusField(const QString& status, const char* name)
{
    for (const QString& line : status.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(name) + QLatin1Char(':')))
            return line.mid(int(std::strlen(name)) + 1).trimmed().toStdString();
    }
    return {};
}

// Our own state made as unlike a fresh program's as a process's may be: a blocked signal, ignored hang-up,
// termination and broken pipes, transparent huge pages off (as the window turns them off after its start), a
// descriptor without close-on-exec. Undone when it goes.
class HostileState {
public:
    HostileState()
    {
        m_hugePagesOff = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        sigset_t usr1;
        ::sigemptyset(&usr1);
        ::sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &m_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &m_hangUp);
        ::sigaction(SIGTERM, &ignore, &m_terminate);
        ::sigaction(SIGPIPE, &ignore, &m_brokenPipe);
        // Far above the low numbers a shell keeps for itself (dash holds 10 and 11, where it put the script), which
        // would otherwise read as ours when this one happened to get that number.
        const int low = ::open("/dev/null", O_RDONLY);
        leaked = ::fcntl(low, F_DUPFD, 100);
        ::close(low);
    }
    ~HostileState()
    {
        ::close(leaked);
        ::sigaction(SIGPIPE, &m_brokenPipe, nullptr);
        ::sigaction(SIGTERM, &m_terminate, nullptr);
        ::sigaction(SIGHUP, &m_hangUp, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        ::prctl(PR_SET_THP_DISABLE, m_hugePagesOff > 0 ? 1 : 0, 0, 0, 0);
    }
    int leaked = -1;

private:
    sigset_t m_mask;
    struct sigaction m_hangUp {};
    struct sigaction m_terminate {};
    struct sigaction m_brokenPipe {};
    int m_hugePagesOff = 0;
};

// Our own "THP_enabled" of /proc: what a program started afresh by us would see.
std::string ourHugePages()
{
    return statusField(QString::fromStdString(testsupport::readFile("/proc/self/status")), "THP_enabled");
}

} // namespace

TEST(DetachedLaunch, TellsHowTheProgramEndedWithinTheGraceAndGivesItNothingOfOurs)
{
    // Notes what the program sees, then does what the case says ("$2": the descriptor that must not reach it).
    const std::string notes = R"sh(#!/bin/sh
dir=$(dirname "$0")
input=$(readlink /proc/$$/fd/0)
output=$(readlink /proc/$$/fd/1)
{
  while IFS= read -r line; do printf '%s\n' "$line"; done </proc/$$/status
  echo "Session: $(cut -d' ' -f6 /proc/$$/stat)"
  echo "Input: $input"
  echo "Output: $output"
  if [ -e /proc/$$/fd/$1 ]; then echo "Leaked: yes"; else echo "Leaked: no"; fi
} >"$dir/seen.tmp"
mv "$dir/seen.tmp" "$dir/seen"
)sh";
    struct Case {
        const char* name;
        std::string script; // empty: no such program
        std::chrono::milliseconds grace;
        DetachedLaunch::Outcome outcome;
    };
    const Case cases[] = {
        {"still running when the grace is over",
         notes + "while [ -d \"$dir\" ] && [ ! -e \"$dir/release\" ]; do sleep 0.05; done\n", 0ms, {DetachedLaunch::End::running, 0}},
        {"exits within the grace", notes + "exit 5\n", 60s, {DetachedLaunch::End::exited, 5}},
        // Ignored by us, the default in it.
        {"ended by a signal within the grace", notes + "kill -TERM $$\nexit 0\n", 60s,
         {DetachedLaunch::End::signalled, SIGTERM}},
        {"cannot be started", {}, 60s, {DetachedLaunch::End::notStarted, ENOENT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        if (!c.script.empty()) {
            tree.file("program", c.script);
            tree.chmod("program", 0755);
        }
        std::optional<DetachedLaunch::Outcome> outcome;
        int settled = 0;
        const std::string hugePages = ourHugePages();
        {
            HostileState ours;
            DetachedLaunch::start(QByteArray::fromStdString(tree.path("program")),
                                  {QByteArray::number(ours.leaked)}, nullptr, c.grace,
                                  [&](const DetachedLaunch::Outcome& told) {
                                      outcome = told;
                                      ++settled;
                                  });
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }, 30000));
        EXPECT_EQ(outcome->end, c.outcome.end);
        EXPECT_EQ(outcome->detail, c.outcome.detail);
        EXPECT_TRUE(testsupport::waitUntil([] { return zombieChildren() == 0; }, 30000));
        EXPECT_EQ(settled, 1);
        if (c.script.empty())
            continue;

        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("seen"))); },
                                           30000));
        const QString seen = QString::fromStdString(testsupport::readFile(tree.path("seen")));
        EXPECT_NE(std::stoll(statusField(seen, "PPid")), ::getpid());
        EXPECT_NE(std::stoll(statusField(seen, "Session")), ::getsid(0));
        EXPECT_EQ(std::stoull(statusField(seen, "SigBlk"), nullptr, 16), 0u);
        EXPECT_EQ(std::stoull(statusField(seen, "SigIgn"), nullptr, 16), 0u);
        EXPECT_EQ(statusField(seen, "THP_enabled"), hugePages);
        EXPECT_EQ(statusField(seen, "Input"), "/dev/null");
        EXPECT_EQ(statusField(seen, "Output"), "/dev/null");
        EXPECT_EQ(statusField(seen, "Leaked"), "no");
        tree.file("release");
    }
}

namespace {

// "fd target" for each descriptor `pid` holds.
QStringList descriptorsOf(pid_t pid)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System, QDir::Name)) {
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
        if (length > 0)
            held << fd + QLatin1Char(' ') + QString::fromLocal8Bit(target, length);
    }
    return held;
}

// Stays until "release" appears beside it, then ends as its first argument says ("exit N" or "kill SIGNAL"), having
// noted its pid and its parent's in "pids".
const char lateEnder[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo "$$ $PPID" >"$dir/pids.tmp" && mv "$dir/pids.tmp" "$dir/pids"
while [ -d "$dir" ] && [ ! -e "$dir/release" ]; do sleep 0.05; done
[ -d "$dir" ] && echo ended >"$dir/ended"
case $1 in
  exit) exit "$2" ;;
  kill) kill -"$2" $$ ;;
esac
)sh";

// The program in `tree` (one that notes "<its pid> <its parent's>" in "pids"), started with no grace: what it was
// told, and once it is running, its pid and its watcher's (the waiter).
struct RunningLaunch {
    RunningLaunch(const testsupport::TempTree& tree, const QList<QByteArray>& arguments,
                  std::optional<std::chrono::milliseconds> watchFor = std::nullopt)
    {
        DetachedLaunch::start(
            QByteArray::fromStdString(tree.path("program")), arguments, nullptr, 0ms,
            [this](const DetachedLaunch::Outcome& told) { settled << told; },
            [this](const DetachedLaunch::Outcome& told) { ended << told; }, watchFor);
        if (!testsupport::waitUntil([&] { return !settled.isEmpty(); }, 30000)
            || !testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("pids"))); }, 30000))
            return;
        const QStringList pids = QString::fromStdString(testsupport::readFile(tree.path("pids"))).split(u' ');
        if (pids.size() == 2) {
            program = pids[0].toInt();
            waiter = pids[1].trimmed().toInt();
        }
    }
    // Told that it runs on, and both pids known.
    bool runsOn() const
    {
        const QList<DetachedLaunch::Outcome> running {{DetachedLaunch::End::running, 0}};
        return settled == running && program > 0 && waiter > 0;
    }

    QList<DetachedLaunch::Outcome> settled;
    QList<DetachedLaunch::Outcome> ended;
    pid_t program = 0;
    pid_t waiter = 0;
};

// What `pid` holds beyond its standard three on /dev/null and one pipe, the one it tells us through (at `pipeAt`
// when given); empty when that is all it holds.
QStringList beyondDevNullAndOnePipe(pid_t pid, std::optional<int> pipeAt = std::nullopt)
{
    QStringList beyond;
    int pipes = 0;
    for (const QString& held : descriptorsOf(pid)) {
        const QString fd = held.section(u' ', 0, 0);
        const QString target = held.section(u' ', 1);
        const bool standard = fd == u"0" || fd == u"1" || fd == u"2";
        const bool thePipe = target.startsWith(u"pipe:") && (!pipeAt || fd == QString::number(*pipeAt));
        if (standard ? target != u"/dev/null" : !(thePipe && ++pipes == 1))
            beyond << held;
    }
    if (pipes == 0)
        beyond << QStringLiteral("no pipe to tell us through");
    return beyond;
}

} // namespace

// The waiter, which may outlive us, keeps nothing of ours. Our lock (as the single-instance lock or a cache folder's)
// is free once we close it while the waiter still waits, and the waiter's descriptors while it waits are its standard
// three on /dev/null and the pipe it tells us through.
TEST(DetachedLaunch, TheWaiterKeepsNothingOfOurs)
{
    testsupport::TempTree tree;
    tree.file("program", lateEnder);
    tree.chmod("program", 0755);
    tree.file("lock");
    std::optional<DetachedLaunch::Outcome> outcome;
    // Close-on-exec, as our locks are: that does not keep a fork from holding it.
    const int lock = ::open(tree.path("lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    int ours[2];
    ASSERT_EQ(::pipe(ours), 0);
    {
        HostileState hostile;
        DetachedLaunch::start(QByteArray::fromStdString(tree.path("program")), {}, nullptr, std::chrono::minutes(1),
                              [&](const DetachedLaunch::Outcome& told) { outcome = told; });
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("pids"))); },
                                       30000));
    const QStringList pids = QString::fromStdString(testsupport::readFile(tree.path("pids"))).split(u' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t waiter = pids[1].trimmed().toInt();
    ::close(lock);
    ::close(ours[0]);
    ::close(ours[1]);

    const int again = ::open(tree.path("lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0) << "the waiter holds our lock";
    ::close(again);

    // Just after the program's exec the waiter may still hold that exec's pipe and the program's ends; it lets
    // them go before it waits, and from then on holds only what it tells us through.
    QStringList beyond;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            beyond = beyondDevNullAndOnePipe(waiter);
            return beyond.isEmpty();
        },
        30000))
        << "the waiter holds " << beyond.join(u"; ").toStdString();
    EXPECT_FALSE(outcome.has_value()) << "the waiter stopped waiting";

    tree.file("release");
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }, 30000));
    EXPECT_EQ(*outcome, (DetachedLaunch::Outcome{DetachedLaunch::End::exited, 0}));
}

namespace {

// Whether any process we may look into holds a descriptor on `target` ("pipe:[…]").
bool anyoneHolds(const QString& target)
{
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(target))
                return true;
        }
    }
    return false;
}

} // namespace

// The program's output pipe: all of it is ours while we read (the keeper takes nothing), and once we stop, the
// program, SIGPIPE at its default, lives through writing far more than a pipe holds; when it ends, nothing holds the
// pipe any more (the keeper has gone too).
TEST(DetachedLaunch, AnOutputPipeIsOursWhileWeReadItAndTheKeepersAfter)
{
    testsupport::TempTree tree;
    tree.file("program", R"sh(#!/bin/sh
dir=$(dirname "$0")
grep -E '^(SigIgn|THP_enabled):' /proc/$$/status >"$dir/seen"
i=0
while [ $i -lt 100 ]; do echo "early $i"; i=$((i+1)); done
while [ -d "$dir" ] && [ ! -e "$dir/release" ]; do sleep 0.05; done
i=0
while [ $i -lt 5000 ]; do echo "a line printed after the reader has gone, number $i"; i=$((i+1)); done
echo done >"$dir/printed"
)sh");
    tree.chmod("program", 0755);
    std::optional<DetachedLaunch::OutputPipe> pipe = DetachedLaunch::OutputPipe::open();
    ASSERT_TRUE(pipe.has_value());
    struct stat pipeStat {};
    ASSERT_EQ(::fstat(pipe->readEnd(), &pipeStat), 0);
    const QString pipeName = QStringLiteral("pipe:[%1]").arg(pipeStat.st_ino);
    ::fcntl(pipe->readEnd(), F_SETFL, O_NONBLOCK);
    std::optional<DetachedLaunch::Outcome> outcome;
    {
        HostileState hostile;
        DetachedLaunch::start(QByteArray::fromStdString(tree.path("program")), {}, &*pipe, 0ms,
                              [&](const DetachedLaunch::Outcome& told) { outcome = told; });
    }
    QByteArray read;
    const QByteArray lastEarly = "early 99\n";
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            char buffer[4096];
            const ssize_t count = ::read(pipe->readEnd(), buffer, sizeof buffer);
            if (count > 0)
                read.append(buffer, count);
            return read.endsWith(lastEarly);
        },
        30000))
        << read.toStdString();
    QByteArray early;
    for (int i = 0; i < 100; ++i)
        early += "early " + QByteArray::number(i) + '\n';
    EXPECT_EQ(read.toStdString(), early.toStdString());
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }, 30000));
    EXPECT_EQ(*outcome, (DetachedLaunch::Outcome{DetachedLaunch::End::running, 0}));
    const QString seen = QString::fromStdString(testsupport::readFile(tree.path("seen")));
    EXPECT_EQ(std::stoull(statusField(seen, "SigIgn"), nullptr, 16), 0u) << seen.toStdString();

    pipe->release();
    tree.file("release");
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("printed"))); },
                                       30000))
        << "the program did not live through its output after we stopped reading it";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !anyoneHolds(pipeName); }, 30000))
        << "the pipe is still held after the program ended";
}

// A program still running at the grace's end is watched on: its end, however late, is told once, exited with its
// status or signalled. Meanwhile the waiter holds only /dev/null and the pipe
// it tells us through (nothing of our memory or descriptors), and it is reaped once it has told.
TEST(DetachedLaunch, TellsAnEndAfterTheGrace)
{
    const struct {
        const char* name;
        QList<QByteArray> arguments;
        DetachedLaunch::Outcome ended;
    } cases[] = {
        {"exits 3", {"exit", "3"}, {DetachedLaunch::End::exited, 3}},
        {"is killed by a signal", {"kill", "KILL"}, {DetachedLaunch::End::signalled, SIGKILL}},
        {"exits 0", {"exit", "0"}, {DetachedLaunch::End::exited, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.file("program", lateEnder);
        tree.chmod("program", 0755);
        RunningLaunch launch(tree, c.arguments);
        ASSERT_TRUE(launch.runsOn());
        const QList<DetachedLaunch::Outcome>& settled = launch.settled;
        const QList<DetachedLaunch::Outcome>& ended = launch.ended;
        const pid_t waiter = launch.waiter;
        EXPECT_EQ(testsupport::parentOf(waiter), ::getpid());
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::isWaiter(waiter); }, 30000))
            << "the program's parent is not the waiter";
        // Its name is the waiter's from the exec on, while its start (the loader, a sanitizer) may still hold a file.
        QStringList beyond;
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                beyond = beyondDevNullAndOnePipe(waiter, 3);
                return beyond.isEmpty();
            },
            30000))
            << "the waiter holds " << beyond.join(u"; ").toStdString();
        EXPECT_TRUE(ended.isEmpty());

        tree.file("release");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !ended.isEmpty(); }, 30000));
        EXPECT_EQ(ended[0], c.ended);
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000))
            << "the waiter was not reaped";
        EXPECT_EQ(settled.size(), 1);
        EXPECT_EQ(ended.size(), 1);
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// A program watched for a while only: at the window's end our waiter goes while the program runs on, the system's
// child now, and its end (however it ends) is told to no one.
TEST(DetachedLaunch, APastTheWatchWindowIsNoLongerWatched)
{
    testsupport::TempTree tree;
    tree.file("program", lateEnder);
    tree.chmod("program", 0755);
    RunningLaunch launch(tree, {"exit", "3"}, 200ms);
    ASSERT_TRUE(launch.runsOn());
    const pid_t program = launch.program;
    const pid_t waiter = launch.waiter;
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000))
        << "the waiter still watches the program";
    EXPECT_TRUE(testsupport::running(program)) << "the program ended with the watch";
    EXPECT_NE(testsupport::parentOf(program), ::getpid());

    tree.file("release");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::running(program); }, 30000));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tree.path("ended"))));
    // Nothing could tell it: the pipe is closed and no process of ours waits on the program.
    EXPECT_EQ(launch.ended.size(), 0);
    EXPECT_EQ(launch.settled.size(), 1);
    EXPECT_EQ(zombieChildren(), 0);
}

// Any program of the user's may write into the waiter's end of the status pipe (/proc/<pid>/fd/3): what the protocol
// does not allow closes the pipe and tells nothing more, however much is written, and a record that the waiter's end
// does not follow is told to no one. The waiter goes either way. The program writes once its parent is the waiter.
TEST(DetachedLaunch, ReadsTheStatusPipeOnlyAsFarAsTheProtocolAllows)
{
    const std::string waitForTheWaiter = R"sh(#!/bin/sh
dir=$(dirname "$0")
while [ "$(cat /proc/$PPID/comm)" != vostrand-waiter ]; do sleep 0.01; done
echo "$$ $PPID" >"$dir/pids.tmp" && mv "$dir/pids.tmp" "$dir/pids"
)sh";
    const struct {
        const char* name;
        std::string writes; // into the waiter's end, once it is the waiter
    } cases[] = {
        // exited with status 1, as the waiter would tell a failure; the program itself ends well later
        {"a forged record of an end", R"(printf '\001\000\000\000\001\000\000\000' >/proc/$PPID/fd/3)"},
        {"an endless stream of bytes", "cat /dev/zero >/proc/$PPID/fd/3"},
        {"a record the protocol has no place for", R"(printf '\007\000\000\000\000\000\000\000' >/proc/$PPID/fd/3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.file("program", waitForTheWaiter + c.writes + "\nwhile [ -d \"$dir\" ] && [ ! -e \"$dir/release\" ]; "
                                                            "do sleep 0.05; done\nexit 0\n");
        tree.chmod("program", 0755);
        RunningLaunch launch(tree, {});
        ASSERT_TRUE(launch.runsOn());
        const pid_t program = launch.program;
        const pid_t waiter = launch.waiter;
        if (c.writes.rfind("cat", 0) == 0) {
            // The stream ends only when we stop reading; the event loop must keep its turns meanwhile.
            EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000))
                << "the waiter still watches the program";
        }
        tree.file("release");
        ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::running(program); }, 30000));
        EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000))
            << "the waiter was not reaped";
        EXPECT_EQ(launch.ended, QList<DetachedLaunch::Outcome> {});
        EXPECT_EQ(launch.settled.size(), 1);
        EXPECT_EQ(zombieChildren(), 0);
    }
}

// The launch copies nothing of ours: the waiter is spawned, not forked from us, so no page of our memory is left
// copy-on-write and our next write to each (the whole teardown of a quit) takes no fault. Counted in this thread's
// minor faults over a buffer written before and after the launch, in pages of 4 KiB.
TEST(DetachedLaunch, LeavesNoPageOfOursCopyOnWrite)
{
    constexpr std::size_t kPages = 4096;
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = kPages * pageSize;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ::madvise(mapped, size, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile char*>(mapped);
    const auto writeEveryPage = [&](char value) {
        for (std::size_t page = 0; page < kPages; ++page)
            bytes[page * pageSize] = value;
    };
    const auto threadsFaults = [] {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    writeEveryPage(1);

    testsupport::TempTree tree;
    tree.file("program", "#!/bin/sh\nexit 0\n");
    tree.chmod("program", 0755);
    std::optional<DetachedLaunch::Outcome> outcome;
    DetachedLaunch::start(QByteArray::fromStdString(tree.path("program")), {}, nullptr, 60s,
                          [&](const DetachedLaunch::Outcome& told) { outcome = told; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return outcome.has_value(); }, 30000));
    EXPECT_EQ(*outcome, (DetachedLaunch::Outcome {DetachedLaunch::End::exited, 0}));

    const long before = threadsFaults();
    writeEveryPage(2);
    EXPECT_LT(threadsFaults() - before, static_cast<long>(kPages / 4)) << "our pages were left copy-on-write";
    ::munmap(mapped, size);
}

// When the app goes first, its end of the pipe closes: the waiter ends at once and leaves the program running, the
// system's child now, holding nothing of ours; its end is told to no one. The app's side runs in a probe process.
TEST(DetachedLaunch, WhenTheAppGoesFirstTheProgramRunsOnUnwatched)
{
    testsupport::TempTree tree;
    tree.file("program", lateEnder);
    tree.chmod("program", 0755);
    QProcess app;
    app.start(QStringLiteral(DETACHED_LAUNCH_PROBE), {QString::fromStdString(tree.path("program"))});
    ASSERT_TRUE(app.waitForStarted(30000));
    QByteArray said;
    const auto saidLine = [&](const QByteArray& line) {
        said += app.readAllStandardOutput();
        return said.split('\n').contains(line);
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return saidLine("settled 0 0"); }, 30000)) << said.toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("pids"))); },
                                       30000));
    const QStringList pids = QString::fromStdString(testsupport::readFile(tree.path("pids"))).split(u' ');
    ASSERT_EQ(pids.size(), 2);
    const pid_t program = pids[0].toInt();
    const pid_t waiter = pids[1].trimmed().toInt();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::isWaiter(waiter); }, 30000));

    app.write("quit\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Gone, or a zombie of whoever adopted it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !testsupport::running(waiter); }, 30000))
        << "the waiter outlived the app";

    EXPECT_TRUE(testsupport::running(program)) << "the program ended with the app";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.path("ended"))));
    const pid_t parent = testsupport::parentOf(program);
    EXPECT_NE(parent, ::getpid());
    EXPECT_NE(parent, app.processId());
    EXPECT_NE(parent, waiter);
    const QString script = QString::fromStdString(tree.path("program"));
    for (const QString& held : descriptorsOf(program)) {
        const QString fd = held.section(u' ', 0, 0);
        const QString target = held.section(u' ', 1);
        // The shell keeps its script open; nothing else but the standard three on /dev/null.
        if (fd == u"0" || fd == u"1" || fd == u"2")
            EXPECT_EQ(target.toStdString(), "/dev/null") << held.toStdString();
        else
            EXPECT_EQ(target, script) << held.toStdString();
    }

    tree.file("release");
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("ended"))); },
                                       30000));
    said += app.readAllStandardOutput();
    EXPECT_FALSE(said.contains("ended")) << said.toStdString();
}
