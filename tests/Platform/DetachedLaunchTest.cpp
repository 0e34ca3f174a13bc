// A program launched detached: what it is told (how it ended within the grace, or that it runs on), what it gets of
// ours (nothing: its own session, default signal dispositions but an ignored SIGPIPE, an empty mask, no descriptor
// beyond its standard three), and that the go-between leaves no zombie behind. Scripts in a temporary folder note
// what they see in /proc.
#include "Platform/DetachedLaunch.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using platform::DetachedLaunch;
using namespace std::chrono_literals;

namespace {

// Children of ours that ended and were never reaped.
int zombieChildren()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const std::string stat = testsupport::readFile("/proc/" + pid.toStdString() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, then the parent's pid.
        const QStringList fields = QString::fromStdString(stat.substr(close + 2)).split(QLatin1Char(' '));
        if (fields.size() > 1 && fields[0] == QLatin1String("Z") && fields[1] == self)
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

// Our own state made as unlike a fresh program's as a process's may be: a blocked signal, ignored hang-up and
// termination, a descriptor without close-on-exec. Undone when it goes.
class HostileState {
public:
    HostileState()
    {
        sigset_t usr1;
        ::sigemptyset(&usr1);
        ::sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, &m_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGHUP, &ignore, &m_hangUp);
        ::sigaction(SIGTERM, &ignore, &m_terminate);
        // Far above the low numbers a shell keeps for itself (dash holds 10 and 11, where it put the script), which
        // would otherwise read as ours when this one happened to get that number.
        const int low = ::open("/dev/null", O_RDONLY);
        leaked = ::fcntl(low, F_DUPFD, 100);
        ::close(low);
    }
    ~HostileState()
    {
        ::close(leaked);
        ::sigaction(SIGTERM, &m_terminate, nullptr);
        ::sigaction(SIGHUP, &m_hangUp, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    int leaked = -1;

private:
    sigset_t m_mask;
    struct sigaction m_hangUp {};
    struct sigaction m_terminate {};
};

} // namespace

TEST(DetachedLaunch, TellsHowTheProgramEndedWithinTheGraceAndGivesItNothingOfOurs)
{
    // Notes what the program sees, then does what the case says ("$2": the descriptor that must not reach it).
    const std::string notes = R"sh(#!/bin/sh
dir=$(dirname "$0")
input=$(readlink /proc/$$/fd/0)
output=$(readlink /proc/$$/fd/1)
{
  cat /proc/$$/status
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
        {
            HostileState ours;
            DetachedLaunch::start(QByteArray::fromStdString(tree.path("program")),
                                  {QByteArray::number(ours.leaked)}, -1, c.grace,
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
        EXPECT_EQ(std::stoull(statusField(seen, "SigIgn"), nullptr, 16), 1ull << (SIGPIPE - 1));
        EXPECT_EQ(statusField(seen, "Input"), "/dev/null");
        EXPECT_EQ(statusField(seen, "Output"), "/dev/null");
        EXPECT_EQ(statusField(seen, "Leaked"), "no");
        tree.file("release");
    }
}
