/*
 * Runs a separate probe program under chosen GLIBC_TUNABLES and reads the lines it prints, because
 * glibc takes its tunables at process start and they cannot be varied inside the test process.
 * Table rows pair an environment with the output expected from it, and the probe's arguments
 * choose what it exercises. Whether a restart is expected also depends on
 * hugePagesOnlyWhenAsked(), and several checks of the heap itself depend on kCLibraryAllocator.
 */
#include "Platform/HugePageHeap.h"
#include "support/TempTree.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator stands in for the C library's, which is the one the tunables speak to.
constexpr bool kCLibraryAllocator = false;
#else
// When false, the large block and thread heap tests are skipped, and the first restart test leaves
// out its huge pages line; counting starts and comparing environments goes on either way.
constexpr bool kCLibraryAllocator = true;
#endif

// This process's environment with GLIBC_TUNABLES as given (none when nullopt).
QProcessEnvironment environmentWith(const std::optional<std::string>& tunables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that nullopt gives a child without the variable even if the tests were
    // started with one. An empty string still inserts it, which is a case of its own.
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    if (tunables)
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromStdString(*tunables));
    return environment;
}

// Runs the probe in that environment and returns what it printed.
std::string runProbe(const QProcessEnvironment& environment, const QStringList& arguments = {})
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(HUGE_PAGE_HEAP_PROBE), arguments);
    // A restart by exec keeps the pid and the output pipe, so this one wait covers both runs and
    // the output holds the lines of both.
    EXPECT_TRUE(probe.waitForFinished(30000));
    const std::string output = probe.readAllStandardOutput().toStdString();
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void; the
    // caller gets the output even after a failure.
    EXPECT_TRUE(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) << output;
    return output;
}

// Moves on by one character after each match, so overlapping ones count too: "aaa" holds "aa"
// twice.
int count(const std::string& text, const std::string& what)
{
    int found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

TEST(RestartWithHugePageHeap, RestartsOnceWithHugePagesAndLeavesTheUsersTunablesAsTheyWere)
{
    // Asked in the test process, as the answer comes from the system's setting; where it is false,
    // no row expects a restart.
    const bool restarts = platform::hugePagesOnlyWhenAsked();
    struct Case {
        const char* what;
        std::optional<std::string> tunables;
        bool restarted; // where the system leaves huge pages to each program
    };
    const std::vector<Case> cases{
        {"no tunables", std::nullopt, true},
        {"tunables of the user's own", "glibc.malloc.arena_max=2:glibc.malloc.trim_threshold=262144", true},
        {"tunables set but empty", "", true},
        {"the user chose against huge pages", "glibc.malloc.hugetlb=0", false},
    };
    for (const Case& c : cases) {
        const QProcessEnvironment environment = environmentWith(c.tunables);
        const std::string output = runProbe(environment);
        const bool restarted = restarts && c.restarted;
        // The probe prints this line at each start, so a restart shows as exactly two. A count
        // above two would mean that the restarted process restarted again.
        EXPECT_EQ(count(output, "started\n"), restarted ? 2 : 1) << c.what << "\n" << output;
        // What the programs it starts inherit, in any order.
        std::vector<std::string> seen;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("env ", 0) == 0)
                seen.push_back(line.substr(4));
        }
        std::vector<std::string> expected;
        // The whole environment is compared, so a row fails if the restart leaves its own tunables
        // or a helper variable behind, and also if it loses a variable of the user's.
        for (const QString& variable : environment.toStringList())
            expected.push_back(variable.toStdString());
        std::sort(seen.begin(), seen.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.what << ": the environment is the user's again";
        if (restarts && kCLibraryAllocator) {
            EXPECT_NE(output.find(restarted ? "huge pages=1\n" : "huge pages=0\n"), std::string::npos)
                << c.what << "\n" << output;
        }
    }
}

// What ps, pgrep -x, top and the session bus read: the restart goes through /proc/self/exe, whose last component
// the kernel would name the process after.
TEST(RestartWithHugePageHeap, TheRestartedProcessKeepsItsNameAndTheUsersCommandLine)
{
    const bool restarts = platform::hugePagesOnlyWhenAsked();
    testsupport::TempTree tree;
    // The same binary under a second name: a restart that named the process after the resolved
    // file, and not after the way it was started, would fail here.
    tree.symlink("vostrand", HUGE_PAGE_HEAP_PROBE);
    struct Case {
        const char* what;
        std::string program;
        std::string name; // the kernel's: the program's last component, cut to 15 bytes
    };
    // "huge_page_heap_" is already 15 characters, so the rest of the probe's file name is cut off;
    // "vostrand" has 8 and stays whole.
    const std::vector<Case> cases{
        {"started by its own path", HUGE_PAGE_HEAP_PROBE, "huge_page_heap_"},
        {"started through a link of another name", tree.path("vostrand"), "vostrand"},
    };
    // A space, an empty argument and letters outside ASCII would be split, lost or changed if the
    // restart did not hand on the argument list as it was.
    const QStringList arguments{QStringLiteral("name"), QStringLiteral("two words"), QString(),
                                QStringLiteral("--option=\u00e9t\u00e9")};
    for (const Case& c : cases) {
        QProcess probe;
        probe.setProcessEnvironment(environmentWith(std::nullopt));
        probe.start(QString::fromStdString(c.program), arguments);
        ASSERT_TRUE(probe.waitForFinished(30000)) << c.what;
        const std::string output = probe.readAllStandardOutput().toStdString();
        ASSERT_TRUE(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) << c.what << "\n" << output;
        EXPECT_EQ(count(output, "started\n"), restarts ? 2 : 1) << c.what << "\n" << output;
        // The leading line break ties the match to a line that begins with comm=; without it the
        // "thread comm=" line would satisfy this check too.
        EXPECT_NE(output.find("\ncomm=" + c.name + "\n"), std::string::npos) << c.what << "\n" << output;
        EXPECT_NE(output.find("thread comm=" + c.name + "\n"), std::string::npos) << c.what << "\n" << output;
        // The brackets make an empty argument visible as "arg []". Searching for all lines as one
        // block checks their order too, and that nothing stands between them.
        std::string expected = "arg [" + c.program + "]\n";
        for (const QString& argument : arguments)
            expected += "arg [" + argument.toStdString() + "]\n";
        EXPECT_NE(output.find(expected), std::string::npos) << c.what << "\n" << output;
    }
}

TEST(LeaveHugePagesAfterStart, AHeapInHugePagesLeavesThemForGoodAndAnyOtherHeapKeepsThem)
{
    const bool restarts = platform::hugePagesOnlyWhenAsked();
    struct Case {
        const char* what;
        std::optional<std::string> tunables;
        bool started;  // leaveHugePagesAfterStart() called
        bool disabled; // huge pages off for the process, where the system leaves them to each program
    };
    // The heap decides, not who chose it: hugetlb=1 set by the user is left behind just like the
    // restart's own, while with hugetlb=0 there is nothing to leave and the process keeps its
    // setting.
    const std::vector<Case> cases{
        {"restarted, still starting", std::nullopt, false, false},
        {"restarted, started", std::nullopt, true, true},
        {"restarted with tunables of the user's own, started", "glibc.malloc.arena_max=2", true, true},
        {"the user chose huge pages, started", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", true, true},
        {"the user chose against huge pages, started", "glibc.malloc.hugetlb=0", true, false},
    };
    for (const Case& c : cases) {
        // The first row passes no argument and so shows the state before the call, which separates
        // the effect of leaveHugePagesAfterStart() from that of the restart.
        const QStringList arguments = c.started ? QStringList{QStringLiteral("started")} : QStringList{};
        const std::string output = runProbe(environmentWith(c.tunables), arguments);
        const bool disabled = restarts && c.disabled;
        // THP_enabled is the kernel's own flag in a process's status, 0 once huge pages are
        // switched off for that process.
        EXPECT_NE(output.find(std::string("THP_enabled=") + (disabled ? "0" : "1") + "\n"),
                  std::string::npos)
            << c.what << "\n" << output;
        if (disabled) {
            EXPECT_NE(output.find("huge pages=0\n"), std::string::npos)
                << c.what << ": a block the heap maps from then on\n" << output;
        }
    }
}

TEST(KeepLargeBlocksMapped, ALargeBlockKeepsAMappingOfItsOwnAfterALargerOneWasFreedUnlessTheUserChose)
{
    if (!kCLibraryAllocator)
        GTEST_SKIP() << "the sanitizer's allocator maps blocks by rules of its own";
    struct Case {
        const char* what;
        std::optional<std::string> tunables;
        bool keep;
        bool mapped;
    };
    // When a mapped block is freed, glibc raises its mapping threshold to that block's size, so a
    // 4 MiB block asked for after a larger one was freed comes from the heap, as in the first row.
    // In the last row the user's 8388608 bytes are 8 MiB, above 4 MiB, and that choice wins over
    // keeping blocks mapped.
    const std::vector<Case> cases{
        {"the C library's own threshold, raised by the freed block", std::nullopt, false, false},
        {"kept", std::nullopt, true, true},
        {"kept, tunables of the user's own", "glibc.malloc.trim_threshold=262144", true, true},
        {"the user chose a threshold above it", "glibc.malloc.mmap_threshold=8388608", true, false},
    };
    for (const Case& c : cases) {
        const QStringList arguments = c.keep ? QStringList{QStringLiteral("mapped")} : QStringList{};
        const std::string output = runProbe(environmentWith(c.tunables), arguments);
        const std::string expected = std::string("4 MiB block mapped=") + (c.mapped ? "1" : "0") + "\n";
        EXPECT_NE(output.find(expected), std::string::npos) << c.what << "\n" << output;
    }
}

TEST(RoomyThreadHeaps, AThreadMadeWhileOneLivesStartsWithRoomAndOneMadeAfterWithTheUsualHeap)
{
    if (!kCLibraryAllocator)
        GTEST_SKIP() << "the sanitizer's allocator keeps no heap per thread";
    // The bounds are 4 MiB and 1 MiB, while a usual heap starts at about 132 KiB with 4 KiB pages,
    // so rounding to pages cannot tip the result.
    constexpr std::size_t kRoomy = 4u << 20;
    constexpr std::size_t kUsual = 1u << 20; // the C library starts a heap at 128 KiB and a page
    struct Case {
        const char* what;
        std::optional<std::string> tunables;
        bool roomy;
    };
    // top_pad is what glibc adds when it asks for more heap, so a user's value of 0 must leave
    // even the thread made during the scope with a usual heap.
    const std::vector<Case> cases{
        {"no tunables", std::nullopt, true},
        {"tunables of the user's own", "glibc.malloc.arena_max=8", true},
        {"the user chose the padding", "glibc.malloc.top_pad=0", false},
    };
    for (const Case& c : cases) {
        const std::string output = runProbe(environmentWith(c.tunables), {QStringLiteral("roomy")});
        std::size_t during = 0;
        std::size_t after = 0;
        const auto at = output.find("heap room");
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << output;
        // sscanf returns how many fields it filled; anything but 2 means the line lacks a number,
        // and the comparisons below would then use the zeros set above.
        ASSERT_EQ(std::sscanf(output.c_str() + at, "heap room during=%zu after=%zu", &during, &after), 2) << output;
        if (c.roomy)
            EXPECT_GE(during, kRoomy) << c.what;
        else
            EXPECT_LT(during, kUsual) << c.what;
        EXPECT_LT(after, kUsual) << c.what << ": the padding ends with the scope";
    }
}

} // namespace

// The restart's variables set by hand (or left by another program) are not the restart's: the process keeps the
// kernel's name for it, and neither variable reaches what it starts. The shell's exec keeps its pid, so the rows
// that give the probe its own pid look like the restart but for the name.
TEST(RestartWithHugePageHeap, ANameNotLeftByOurRestartIsNotTaken)
{
    struct Case {
        const char* what;
        bool ownPid;        // the marker begins with the probe's own pid
        std::string marker; // VOSTRAND_USERS_GLIBC_TUNABLES, after the pid if any
        std::string name;   // VOSTRAND_PROCESS_NAME
    };
    // The first three rows lack the right pid. The others have it and so depend on the name alone:
    // empty, with control characters, or 16 bytes long where the kernel holds 15.
    const std::vector<Case> cases{
        {"another process's pid", false, "1-", "sshd"},
        {"no pid at all", false, "-", "sshd"},
        {"tunables but no pid", false, "=glibc.malloc.arena_max=2", "sshd"},
        {"its own pid, an empty name", true, "-", ""},
        {"its own pid, an escape sequence", true, "-", "\033]0;owned\007"},
        {"its own pid, a name longer than the kernel's", true, "-", "sixteen-bytes-xx"},
    };
    for (const Case& c : cases) {
        QProcess shell;
        QProcessEnvironment environment = environmentWith(std::nullopt);
        environment.insert(QStringLiteral("PROBE"), QStringLiteral(HUGE_PAGE_HEAP_PROBE));
        environment.insert(QStringLiteral("OWN"), c.ownPid ? QStringLiteral("1") : QStringLiteral("0"));
        // Handed over as variables and not pasted into the script, so that quotes or control
        // characters in a row reach the probe unchanged.
        environment.insert(QStringLiteral("MARKER"), QString::fromStdString(c.marker));
        environment.insert(QStringLiteral("NAME"), QString::fromStdString(c.name));
        shell.setProcessEnvironment(environment);
        // In the shell $$ is its own pid, so "$$$MARKER" is that pid followed by the marker: pid
        // 512 and "-" give "512-". The exec replaces the shell with env, and env becomes the
        // probe, all under the same pid.
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral(R"(m="$MARKER"; [ "$OWN" = 1 ] && m="$$$MARKER"; )"
                                                          R"(exec env VOSTRAND_USERS_GLIBC_TUNABLES="$m" )"
                                                          R"(VOSTRAND_PROCESS_NAME="$NAME" "$PROBE" name)")});
        ASSERT_TRUE(shell.waitForFinished(30000)) << c.what;
        const std::string output = shell.readAllStandardOutput().toStdString();
        ASSERT_TRUE(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0)
            << c.what << "\n" << output << shell.readAllStandardError().toStdString();
        EXPECT_NE(output.find("\ncomm=huge_page_heap_\n"), std::string::npos) << c.what << "\n" << output;
        EXPECT_NE(output.find("thread comm=huge_page_heap_\n"), std::string::npos) << c.what << "\n" << output;
        for (const char* variable : {"env VOSTRAND_USERS_GLIBC_TUNABLES=", "env VOSTRAND_PROCESS_NAME="})
            EXPECT_EQ(output.find(variable), std::string::npos) << c.what << "\n" << output;
    }
}
