/*
 * Checks what a crashing process leaves behind, by letting a separate program crash and reading
 * its log afterwards. Each case gets a temporary state folder, handed to the child through
 * XDG_STATE_HOME. runChild() starts the program in a given mode and reports how it ended, and
 * recordsIn() then parses the log from the same folder. Waiting for the child before reading
 * matters, as its last records are written while it dies.
 */
#include "Vostrand/diagnostics/CrashCapture.h"

#include "Vostrand/diagnostics/DiagnosticLogLine.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using vostrand::DiagnosticLogEntry;

namespace {

// Both fields at their defaults mean that the child could not be started or waited for.
struct ChildEnd {
    std::optional<int> signal; // the signal that ended it, if one did
    int exitCode = -1;
};

// Runs the crash child with its log folder under `stateHome`, without core dumps and with a bounded stack so that
// the overflow case ends quickly.
ChildEnd runChild(const char* mode, const std::string& stateHome)
{
    // Completed before the pointers below are taken: adding a string later could move the others
    // and leave envp pointing at freed memory.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // The 15 characters include the '=', so a variable whose name merely begins the same way
        // is kept. Dropping the inherited value leaves the child just one setting to find.
        if (std::strncmp(*variable, "XDG_STATE_HOME=", 15) != 0)
            environment.emplace_back(*variable);
    }
    environment.push_back("XDG_STATE_HOME=" + stateHome);
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    // execve() finds the end of the array by this null pointer.
    envp.push_back(nullptr);
    std::string program = VOSTRAND_CRASHCHILD;
    std::string modeArgument = mode;
    char* argv[] = {program.data(), modeArgument.data(), nullptr};

    // Everything that allocates is done before the fork; the child makes a few system calls and is
    // replaced. If execve() fails it leaves through _exit(127), which skips the parent's exit
    // handlers and is seen as exit code 127, not as a signal.
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        rlimit stack{};
        ::getrlimit(RLIMIT_STACK, &stack);
        // Lowers the soft limit to 8 MiB when it is higher or unlimited, and leaves a smaller one
        // alone. Resource limits survive execve(), so they hold for the crashing program.
        if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > 8u << 20) {
            stack.rlim_cur = 8u << 20;
            ::setrlimit(RLIMIT_STACK, &stack);
        }
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ChildEnd end;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return end;
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    return end;
}

// A missing log gives an empty list. A line that does not parse fails the test but is skipped, so
// the records after it are still returned.
std::vector<DiagnosticLogEntry> recordsIn(const std::string& stateHome)
{
    std::ifstream in(stateHome + "/Vostrand/vostrand.log");
    std::vector<DiagnosticLogEntry> records;
    std::string line;
    while (std::getline(in, line)) {
        const auto entry = vostrand::DiagnosticLogLine::parse(QString::fromUtf8(line));
        EXPECT_TRUE(entry.has_value()) << "unreadable line: " << line;
        if (entry)
            records.push_back(*entry);
    }
    return records;
}

struct CrashCase {
    const char* mode;
    int signal;
    std::vector<QString> crashRecords; // how each "crash" record's message begins, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the mode instead of the raw bytes
// of the case.
void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.mode;
}

class CrashCaptureChild : public ::testing::TestWithParam<CrashCase> {};

// These two must stay above crashCases, which copies them: globals in one file are initialised in
// the order they are defined.
const QString segvRecord = QStringLiteral("fatal signal SIGSEGV (Segmentation fault)");
const QString abortRecord = QStringLiteral("fatal signal SIGABRT (Aborted)");

const CrashCase crashCases[] = {
    {"segv", SIGSEGV, {segvRecord}},
    {"twice", SIGSEGV, {segvRecord}}, // installing twice still leaves one record
    {"abort", SIGABRT, {abortRecord}},
    {"overflow", SIGSEGV, {segvRecord}},
    {"overflow-thread", SIGSEGV, {segvRecord}}, // a stack overflow on a worker thread
    {"throw", SIGABRT,
     {QStringLiteral("uncaught C++ exception type=std::runtime_error reason=disk on fire"), abortRecord}},
    {"throw-int", SIGABRT, {QStringLiteral("uncaught C++ exception type=int reason=<no reason>"), abortRecord}},
};

} // namespace

TEST_P(CrashCaptureChild, LeavesACrashRecordAndDiesOfTheSignal)
{
    const CrashCase& c = GetParam();
    testsupport::TempTree tree;
    const ChildEnd end = runChild(c.mode, tree.path("state"));
    // Stops here on a normal exit, since the next line reads the signal. An exit code of 127 in
    // the message points to a program that could not be run.
    ASSERT_TRUE(end.signal.has_value()) << "exit code " << end.exitCode;
    EXPECT_EQ(*end.signal, c.signal) << strsignal(*end.signal);

    const auto records = recordsIn(tree.path("state"));
    // One ordinary line plus the crash records. An uncaught exception leaves two of those, its own
    // and the one for the SIGABRT that follows, so "throw" expects three in all.
    ASSERT_EQ(records.size(), 1 + c.crashRecords.size());
    EXPECT_EQ(records[0].msg, QStringLiteral("before crash")); // lines queued before the crash land first
    for (std::size_t i = 0; i < c.crashRecords.size(); ++i) {
        const DiagnosticLogEntry& record = records[i + 1];
        EXPECT_EQ(record.level, QStringLiteral("error"));
        EXPECT_EQ(record.category, QStringLiteral("crash"));
        // The line break and two spaces begin the first stack frame, so the headline must end
        // exactly where the expected text does.
        EXPECT_TRUE(record.msg.startsWith(c.crashRecords[i] + QStringLiteral("\n  "))) << record.msg.toStdString();
        EXPECT_GE(record.msg.count(QStringLiteral("\n  ")), 2) << "too few stack frames";
        // At least one frame must lie in the crashing program itself, not just in system
        // libraries.
        EXPECT_TRUE(record.msg.contains(QStringLiteral("\n  vostrand_crashchild("))) << record.msg.toStdString();
    }
    // Frames name modules without their folders: the stack of a signal record is not redacted.
    const QString childFolder = QString::fromUtf8(VOSTRAND_CRASHCHILD).section(QLatin1Char('/'), 0, -2);
    for (const DiagnosticLogEntry& record : records)
        EXPECT_FALSE(record.msg.contains(childFolder)) << record.msg.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashCaptureChild, ::testing::ValuesIn(crashCases),
                         [](const auto& info) {
                             // GoogleTest does not accept hyphens in test names, so
                             // "overflow-thread" becomes "overflowthread".
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

// SIGTERM is an ordinary request to end: the process must still die of it, with nothing added to
// its log.
TEST(CrashCapture, SignalsOutsideTheListLeaveNoRecord)
{
    testsupport::TempTree tree;
    const ChildEnd end = runChild("sigterm", tree.path("state"));
    ASSERT_TRUE(end.signal.has_value());
    EXPECT_EQ(*end.signal, SIGTERM);
    const auto records = recordsIn(tree.path("state"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].msg, QStringLiteral("before crash"));
}

// By default SIGPIPE would kill the process. Here the child has to carry on past the failed write
// and exit with 0, leaving its single ordinary line.
TEST(CrashCapture, ABrokenPipeIsAnErrorOfTheWriteNotACrash)
{
    testsupport::TempTree tree;
    const ChildEnd end = runChild("sigpipe", tree.path("state"));
    EXPECT_FALSE(end.signal.has_value()) << strsignal(end.signal.value_or(0));
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(recordsIn(tree.path("state")).size(), 1u);
}
