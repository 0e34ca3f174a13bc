/*
 * Exercises the log's file writer on real folders: creation, order, escaping, rotation, failures,
 * and several processes sharing one log. append() hands a record over and flush() waits, up to a
 * limit, until it has been dealt with, so each check of the files follows a flush. Expected
 * contents are built with the same formatter the log uses, from entries with a fixed time. Cases
 * that need another process run a helper program and wait for its exit status.
 */
#include "Vostrand/diagnostics/DiagnosticFileSink.h"

#include "Vostrand/diagnostics/DiagnosticLogLine.h"
#include "Platform/IsoTimestamp.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <QStringList>
#include <vector>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using vostrand::DiagnosticFileSink;
using vostrand::DiagnosticLogEntry;
using namespace std::chrono_literals;

using testsupport::readFile;

namespace {

// lstat() looks at the entry itself, so a dangling link counts as existing; an error of any kind
// counts as absent.
bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. If stat() fails,
// the zeroed structure makes the result 0, which matches none of the expected modes.
unsigned modeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The fixed time makes the formatted line depend on the message alone, so it can be built twice
// and compared.
DiagnosticLogEntry entry(const QString& msg)
{
    return {*vostrand::IsoTimestamp::parse("2026-12-13T03:50:16.123Z"), QStringLiteral("info"), QStringLiteral("test"),
            msg};
}

// Includes the closing line break, so results can be joined to give the expected contents of a
// whole file.
std::string lineOf(const QString& msg)
{
    return vostrand::DiagnosticLogLine::format(entry(msg));
}

} // namespace

TEST(DiagnosticFileSink, FirstRecordCreatesPrivateFolderAndFileWithOneLine)
{
    testsupport::TempTree tree;
    const std::string folder = tree.path("state/nested/Vostrand");
    DiagnosticFileSink sink(QString::fromStdString(folder));
    // Folders come with the first record, so a program that logs nothing leaves no trace.
    EXPECT_FALSE(exists(tree.path("state"))); // creating the sink touches nothing

    sink.append(entry(QStringLiteral("hello")));
    sink.flush(10s);

    EXPECT_EQ(sink.logPath(), folder + "/vostrand.log");
    EXPECT_EQ(readFile(sink.logPath()), lineOf(QStringLiteral("hello")));
    EXPECT_EQ(modeOf(folder), 0700u);
    // Parent folders made along the way must be just as private as the last one.
    EXPECT_EQ(modeOf(tree.path("state")), 0700u);
    EXPECT_EQ(modeOf(sink.logPath()), 0600u);
}

TEST(DiagnosticFileSink, AppendsToTheExistingFileInCallOrder)
{
    testsupport::TempTree tree;
    tree.file("Vostrand/vostrand.log", "from last launch\n");
    DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
    std::string expected = "from last launch\n";
    for (int i = 0; i < 500; ++i) {
        // Queued without a flush in between, so the order has to survive a backlog and not just
        // single writes.
        sink.append(entry(QString::number(i)));
        expected += lineOf(QString::number(i));
    }
    sink.flush(10s);
    EXPECT_EQ(readFile(sink.logPath()), expected);
}

TEST(DiagnosticFileSink, EscapesLineBreaksSoEachRecordIsOneLine)
{
    testsupport::TempTree tree;
    DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
    // The backslash matters as much as the line breaks: unless it is escaped too, a literal "\n"
    // typed in a message could not be told from an escaped line break when read back.
    const QString message = QStringLiteral("first\nsecond\r\n\tthird \\ end");
    sink.append(entry(message));
    sink.flush(10s);

    std::string content = readFile(sink.logPath());
    // The first line break must also be the last character, which means one record takes one line.
    ASSERT_EQ(content.find('\n'), content.size() - 1);
    // parse() is given the line without its line break, as std::getline would deliver it.
    content.pop_back();
    const auto parsed = vostrand::DiagnosticLogLine::parse(QString::fromStdString(content));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->msg, message);
}

TEST(DiagnosticFileSink, RotatesOnlyPastTheThresholdAndKeepsOneGeneration)
{
    const struct {
        // 262144 bytes is the threshold itself and still counts as within it; a single byte more
        // triggers the rotation.
        std::size_t existingSize;
        bool rotates;
    } cases[] = {{262144, false}, {262145, true}};
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        // One byte short, because the line break added below completes the size.
        const std::string big(c.existingSize - 1, 'x');
        tree.file("Vostrand/vostrand.log", big + "\n").file("Vostrand/vostrand.log.1", "older generation\n");
        DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
        sink.append(entry(QStringLiteral("next")));
        sink.flush(10s);

        if (c.rotates) {
            // The full log has replaced the older generation, whose text is gone; there is no
            // second numbered file to push it to.
            EXPECT_EQ(readFile(sink.rotatedPath()), big + "\n");
            EXPECT_EQ(readFile(sink.logPath()), lineOf(QStringLiteral("next")));
            EXPECT_EQ(modeOf(sink.logPath()), 0600u);
        } else {
            // The size is checked before the write: this file takes the new line, grows past the
            // threshold and stays in place until the next record.
            EXPECT_EQ(readFile(sink.rotatedPath()), "older generation\n");
            EXPECT_EQ(readFile(sink.logPath()), big + "\n" + lineOf(QStringLiteral("next")));
        }
    }
}

TEST(DiagnosticFileSink, RotatesWhileRunningAndFollowsTheNewFile)
{
    testsupport::TempTree tree;
    DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
    const QString message(4000, QLatin1Char('m'));
    const std::size_t lineSize = lineOf(message).size();
    // Enough to fill the first file and leave four lines for the second. With a line of 4100
    // bytes, for example, 262144 / 4100 gives 63, so 68 lines are written.
    const std::size_t lines = DiagnosticFileSink::rotationThreshold / lineSize + 5;
    for (std::size_t i = 0; i < lines; ++i)
        sink.append(entry(message));
    sink.flush(30s);

    // Lines go in until the size first exceeds the threshold. In the same example 63 lines make
    // 258300 bytes, still within it, and the 64th brings 262400; the 65th finds the file too big,
    // rotates and starts the next one.
    const std::size_t firstFileLines = DiagnosticFileSink::rotationThreshold / lineSize + 1;
    EXPECT_EQ(readFile(sink.rotatedPath()).size(), firstFileLines * lineSize);
    EXPECT_EQ(readFile(sink.logPath()).size(), (lines - firstFileLines) * lineSize);
}

TEST(DiagnosticFileSink, StartsAFreshFileWhenTheOldOneWasMovedAway)
{
    testsupport::TempTree tree;
    DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
    sink.append(entry(QStringLiteral("one")));
    sink.flush(10s);
    // Moved while the sink is in use. A writer that went on using its old descriptor would put the
    // second line into moved.log.
    ASSERT_EQ(::rename(sink.logPath().c_str(), tree.path("moved.log").c_str()), 0);

    sink.append(entry(QStringLiteral("two")));
    sink.flush(10s);
    EXPECT_EQ(readFile(tree.path("moved.log")), lineOf(QStringLiteral("one")));
    EXPECT_EQ(readFile(sink.logPath()), lineOf(QStringLiteral("two")));
}

TEST(DiagnosticFileSink, WithoutAFolderWritesNothingAndFlushStillReturns)
{
    // With an empty folder there is no path to write to; the record is dropped, and flush() must
    // not wait for it.
    DiagnosticFileSink sink(QString{});
    sink.append(entry(QStringLiteral("nowhere")));
    sink.flush(10s);
    EXPECT_TRUE(sink.logPath().empty());
    EXPECT_FALSE(sink.prepareFolder());
}

TEST(DiagnosticFileSink, DropsLinesWhenTheFolderPathIsAFile)
{
    testsupport::TempTree tree;
    tree.file("Vostrand", "not a folder");
    DiagnosticFileSink sink(QString::fromStdString(tree.path("Vostrand")));
    sink.append(entry(QStringLiteral("dropped")));
    // The folder cannot be made where a file stands. The flush still has to return, and the file
    // in the way must keep its contents.
    sink.flush(10s);
    EXPECT_EQ(readFile(tree.path("Vostrand")), "not a folder");
}

// The open fails for real: the file is read-only to its owner, and a root test run drops to nobody in a child.
TEST(DiagnosticFileSink, AFailedOpenDropsTheLineAndNeverReplacesTheFile)
{
    testsupport::TempTree tree;
    tree.file("Vostrand/vostrand.log", "precious history\n");
    const std::string folder = tree.path("Vostrand");
    // The temporary root is opened up so that another user can pass through it to the log folder;
    // otherwise the open would fail for the wrong reason.
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); // a rename-over would be allowed
    ASSERT_EQ(::chmod((folder + "/vostrand.log").c_str(), 0400), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(VOSTRAND_CRASHCHILD, VOSTRAND_CRASHCHILD, "denied", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(readFile(folder + "/vostrand.log"), "precious history\n");
    // A file the sink had created itself would have mode 0600, so the untouched 0400 shows that
    // the original is still there, even if its text had been copied.
    EXPECT_EQ(modeOf(folder + "/vostrand.log"), 0400u);
    EXPECT_FALSE(exists(folder + "/vostrand.log.1"));
}

namespace {

// Starts the helper that appends `count` lines marked with `tag`. The number is turned into text
// before the fork, leaving the child nothing to do but exec. Returns the child's id, or -1 if the
// fork failed; the caller must wait for it.
pid_t startWriter(const std::string& folder, const char* tag, int count)
{
    const std::string lines = std::to_string(count);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(VOSTRAND_CRASHCHILD, VOSTRAND_CRASHCHILD, "writer", folder.c_str(), tag, lines.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

} // namespace

// Two processes append to one log through many rotations. Only the two newest generations are kept, so older lines
// go by design; but what is kept must be whole lines, each writer's lines must be one unbroken run ending at its
// last line (a rotation never drops a newer file nor loses a line written during it), and each generation must have
// the size the rotation rule gives it.
TEST(DiagnosticFileSink, TwoProcessesRotatingTogetherLoseNoLine)
{
    testsupport::TempTree tree;
    const std::string folder = tree.path("Vostrand");
    constexpr int linesEach = 1500;
    // Both are started before either is waited for, so that their writes and rotations overlap.
    const pid_t writers[] = {startWriter(folder, "A", linesEach), startWriter(folder, "B", linesEach)};
    for (const pid_t writer : writers) {
        ASSERT_GT(writer, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string rotated = readFile(folder + "/vostrand.log.1");
    const std::string current = readFile(folder + "/vostrand.log");
    // A file is set aside only once it has outgrown the threshold, so the rotated one must be
    // larger.
    EXPECT_GT(rotated.size(), std::size_t(DiagnosticFileSink::rotationThreshold));
    // A file exactly at the threshold still takes one more line; 4100 leaves room for the 4000
    // characters of filler and the rest of that line.
    EXPECT_LE(current.size(), std::size_t(DiagnosticFileSink::rotationThreshold) + 4100);

    std::map<QString, std::vector<int>> sequences;
    // The rotated file comes first because it is older; in this order each writer's numbers must
    // rise.
    std::istringstream lines(rotated + current);
    std::string line;
    while (std::getline(lines, line)) {
        const auto parsed = vostrand::DiagnosticLogLine::parse(QString::fromStdString(line));
        ASSERT_TRUE(parsed.has_value()) << "torn line: " << line.substr(0, 80);
        // The helper's messages have three parts: tag, running number and filler. Checking the
        // filler's length catches a line that parses but was cut short.
        const QStringList parts = parsed->msg.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 3);
        ASSERT_EQ(parts[2].size(), 4000);
        sequences[parts[0]].push_back(parts[1].toInt());
    }
    ASSERT_FALSE(sequences.empty());
    // The first number kept may be any, since earlier lines went with older generations; from
    // there on each must be one more than the last, up to 1499. A writer with no lines left in the
    // two files has no entry here.
    for (const auto& [tag, numbers] : sequences) {
        EXPECT_EQ(numbers.back(), linesEach - 1) << tag.toStdString();
        for (std::size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << tag.toStdString() << " lost lines after " << numbers[i - 1];
    }
}

// Another process holding the folder's lock (mid-rotation) keeps this writer from checking, rotating or writing
// until it lets go.
TEST(DiagnosticFileSink, WaitsForAnotherWriterHoldingTheFolderLock)
{
    testsupport::TempTree tree;
    tree.file("Vostrand/vostrand.log", "other process\n");
    const std::string folder = tree.path("Vostrand");
    // A flock() lock belongs to the open file description, not to the process. This separate open
    // therefore blocks the sink just as another process would, without a second program.
    const int otherWriter = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(otherWriter, 0);
    ASSERT_EQ(::flock(otherWriter, LOCK_EX), 0);

    DiagnosticFileSink sink(QString::fromStdString(folder));
    sink.append(entry(QStringLiteral("mine")));
    // The short limit runs out while the lock is held. flush() returns all the same, and the
    // record stays queued.
    sink.flush(300ms);
    EXPECT_EQ(readFile(sink.logPath()), "other process\n");

    ::flock(otherWriter, LOCK_UN);
    ::close(otherWriter);
    // No second append: the line that appears now is the one that was waiting, placed after the
    // other process's text.
    sink.flush(10s);
    EXPECT_EQ(readFile(sink.logPath()), "other process\n" + lineOf(QStringLiteral("mine")));
}
