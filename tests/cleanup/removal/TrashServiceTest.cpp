/*
 * Tests measuring items, moving them to the Trash and removing them for good, on real files in a
 * temporary tree. The fixture points XDG_DATA_HOME into that tree, so trashed items land below
 * xdg/data/Trash and can be read back. Cases that need another user or real mounts run in a forked
 * child, which reports text through a pipe; the parent skips the test when the child exits with 77
 * and otherwise compares the text. outcomeText turns an outcome into one line for that trip.
 */
#include "ChildProcess.h"
#include "JudgementRows.h"

#include "Vostrand/cleanup/removal/FreedesktopTrash.h"
#include "Vostrand/cleanup/removal/TrashService.h"

#include "filetree/ScanTestSupport.h"
#include "support/TempTree.h"

#include <QString>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vostrand {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of the
// type. Failure messages then show the mode's name instead of raw bytes.
void PrintTo(TrashService::RemovalMode mode, std::ostream* out)
{
    *out << (mode == TrashService::RemovalMode::Trash ? "Trash" : "Permanent");
}
} // namespace vostrand

using namespace vostrand;
using testing::HasSubstr;
using testing::MatchesRegex;
using testsupport::TempTree;
using Mode = TrashService::RemovalMode;
using removaltest::Reporter;
using removaltest::runInChild;

namespace {

// Above 4,294,967,295, so a size cut to 32 bits anywhere on the way would show.
constexpr std::uint64_t kLarge = 5'000'000'000ULL;
// The bytes ff and fe occur in no valid UTF-8 text, so converting this name to Unicode and back
// would change it. The space also ends the \xfe escape.
const std::string kBadName = std::string("bad\xff\xfe name");

// lstat looks at the link itself, so a dangling link exists here, and a removed link is gone even
// if its target remains.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// For a symbolic link the size is the length of the target text it stores. Tests ask for it here
// instead of writing the number down; a missing path gives 0.
std::uint64_t linkSize(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string readFile(const std::string& path)
{
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The marker makes a comparison fail with the path in its message, where an empty string could
    // be taken for an empty file.
    if (fd < 0)
        return "<missing " + path + ">";
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return content;
}

std::vector<std::string> entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    // readdir returns names in no fixed order; sorting by bytes lets tests compare whole listings.
    // A folder that is missing or can't be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string canonical(const std::string& path)
{
    // realpath allocates the result when given no buffer, so it is copied and then freed; free
    // accepts the null of a failed call. If the path can't be resolved it comes back as it was.
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : path;
    std::free(resolved);
    return result;
}

// Points the home trash at a folder of the test's own; restores the previous value afterwards.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::string& path)
    {
        // The old value is copied before setenv runs, since the pointer from getenv may not
        // outlive a change of the variable.
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    // Nested objects undo themselves in reverse order, so the outermost one puts back the value
    // the process started with.
    ~ScopedDataHome()
    {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    // Empty means the variable was not set, which is different from set to an empty text: the
    // first is undone with unsetenv.
    std::optional<std::string> m_old;
};

// Gives one line that can cross the pipe from a child, such as "freed=3 ok=[one.txt;] failed=[]".
// Paths are cut to the part after the last slash, so the expected text does not depend on where
// the temporary tree lies.
std::string outcomeText(const TrashService::RemovalOutcome& outcome)
{
    std::string text = "freed=" + std::to_string(outcome.bytesFreed) + " ok=[";
    for (const auto& path : outcome.succeeded)
        text += path.substr(path.find_last_of('/') + 1) + ";";
    text += "] failed=[";
    for (const auto& failure : outcome.failed)
        text += failure.path.substr(failure.path.find_last_of('/') + 1) + ":" + failure.error + ";";
    return text + "]";
}

class TrashServiceTest : public testing::Test {
protected:
    // Must be declared before dataHome, whose initializer asks it for a path. Destruction runs the
    // other way, so the variable is restored before the tree goes.
    TempTree tree;
    ScopedDataHome dataHome {tree.path("xdg/data")};

    std::string homeTrash() const { return tree.path("xdg/data/Trash"); }
    std::string trashed(const std::string& name) const { return homeTrash() + "/files/" + name; }
    std::string info(const std::string& name) const { return homeTrash() + "/info/" + name + ".trashinfo"; }
};

// ---- measuring --------------------------------------------------------------------------------------------------

TEST_F(TrashServiceTest, MeasuresVisibleContentsWithoutFollowingLinks)
{
    // Next to plain files this holds hidden entries, links to a very large folder, a name that is
    // not UTF-8, and a visible file inside a hidden folder. The sizes differ, so a wrong total
    // hints at which entry was counted or left out.
    tree.sparseFile("big/huge.bin", kLarge)
        .file("plain.txt", std::string(1234, 'x'))
        .file("folder/a.txt", std::string(10, 'a'))
        .file("folder/sub/b.txt", std::string(20, 'b'))
        .file("folder/.hidden", std::string(100, 'h'))
        .file("folder/.cache/inside.txt", std::string(1000, 'c'))
        .symlink("folder/to-big", "../big")
        .symlink("to-big", "big")
        .file(kBadName, std::string(7, 'z'))
        .file(".dotfolder/visible.txt", std::string(3, 'v'));

    const std::uint64_t folderLink = linkSize(tree.path("folder/to-big"));
    // With a link of size 0, a total that counts the link and one that drops it would look the
    // same.
    ASSERT_GT(folderLink, 0u);

    // For the folder the expected sum is 10 + 20 plus the link's own size; the hidden 100 and 1000
    // bytes stay out, and so do the 5,000,000,000 behind the link. Hidden entries are skipped
    // below the chosen item, not when chosen themselves, so .dotfolder gives 3. The sparse file
    // counts with its full length, not with the blocks it occupies.
    const struct {
        const char* what;
        std::string path;
        std::uint64_t expected;
    } cases[] = {
        {"a file", tree.path("plain.txt"), 1234},
        {"nothing there", tree.path("missing"), 0},
        {"a folder: hidden entries and link targets left out", tree.path("folder"), 10 + 20 + folderLink},
        {"a link to a large folder: its own size", tree.path("to-big"), linkSize(tree.path("to-big"))},
        {"a name that is not UTF-8", tree.path(kBadName), 7},
        {"a hidden folder chosen itself", tree.path(".dotfolder"), 3},
        {"the large folder itself", tree.path("big"), kLarge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrashService::itemSize(c.path), c.expected) << c.what;
}

// ---- removing ---------------------------------------------------------------------------------------------------

class RemovalModeTest : public TrashServiceTest, public testing::WithParamInterface<Mode> {};

// Runs once for the Trash and once for permanent removal, like the other tests of this suite. The
// outcome must be the same in both modes; what differs is where the items are afterwards.
TEST_P(RemovalModeTest, KeepsInputOrderAndGoesOnPastAMissingItem)
{
    tree.file("first.txt", std::string(11, '1'))
        .file("folder/inner.txt", std::string(22, '2'))
        .file("folder/.hidden", std::string(500, 'h'))
        .file("last.txt", std::string(33, '3'));
    // The order is neither alphabetical nor the order of creation, so a sorted result would be
    // noticed. The missing item comes second, with two more behind it that must still be handled.
    const std::vector<std::string> paths = {tree.path("last.txt"), tree.path("gone.txt"), tree.path("folder"),
                                            tree.path("first.txt")};

    const auto outcome = TrashService::remove(paths, GetParam());

    EXPECT_EQ(outcome.succeeded,
              (std::vector<std::string> {tree.path("last.txt"), tree.path("folder"), tree.path("first.txt")}));
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].path, tree.path("gone.txt"));
    EXPECT_THAT(outcome.failed[0].error, HasSubstr("\u201Cgone.txt\u201D"));
    EXPECT_THAT(outcome.failed[0].error, HasSubstr("doesn\u2019t exist"));
    EXPECT_EQ(outcome.bytesFreed, 33u + 22u + 11u) << "the hidden file is not counted";
    for (const auto& path : outcome.succeeded)
        EXPECT_FALSE(exists(path)) << path;

    // The folder moves as a whole, so its hidden file arrives too, although its 500 bytes are not
    // part of the freed total.
    if (GetParam() == Mode::Trash) {
        EXPECT_THAT(entries(homeTrash() + "/files"), testing::ElementsAre("first.txt", "folder", "last.txt"));
        EXPECT_EQ(readFile(trashed("folder/.hidden")), std::string(500, 'h'));
    } else {
        EXPECT_FALSE(exists(homeTrash())) << "permanent removal must not use the trash";
    }
}

TEST_P(RemovalModeTest, EmptyInputGivesEmptyOutcome)
{
    // The outcome must equal a default one: nothing freed, nothing succeeded, nothing failed.
    EXPECT_EQ(TrashService::remove({}, GetParam()), TrashService::RemovalOutcome {});
}

TEST_P(RemovalModeTest, RemovesANameThatIsNotUtf8)
{
    tree.file("dir/" + kBadName, "abc");
    const auto outcome = TrashService::remove({tree.path("dir/" + kBadName)}, GetParam());

    // Comparing with an empty list instead of calling empty() makes a mismatch print the failures
    // themselves.
    EXPECT_EQ(outcome.failed, std::vector<TrashService::RemovalFailure> {});
    EXPECT_EQ(outcome.bytesFreed, 3u);
    EXPECT_FALSE(exists(tree.path("dir/" + kBadName)));
    if (GetParam() == Mode::Trash) {
        EXPECT_EQ(readFile(trashed(kBadName)), "abc");
        // The entry in files/ keeps the raw bytes, while the info file spells them as %FF%FE and
        // the space as %20. The folder part is the resolved path, hence canonical().
        EXPECT_THAT(readFile(info(kBadName)),
                    HasSubstr("Path=" + FreedesktopTrash::encodePath(canonical(tree.path("dir"))) + "/bad%FF%FE%20name\n"));
    }
}

TEST_P(RemovalModeTest, RemovesALinkToALargeFolderNotTheFolder)
{
    // One link is chosen itself and one lies inside a chosen folder, which covers both ways a
    // removal can meet a link.
    tree.sparseFile("big/huge.bin", kLarge).symlink("items/to-big", "../big").symlink("holder/to-big", "../big");
    const std::uint64_t ownSize = linkSize(tree.path("items/to-big"));

    const auto outcome = TrashService::remove({tree.path("items/to-big"), tree.path("holder")}, GetParam());

    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    // Both links store the same target, so they have the same size, and the folder around the
    // second adds nothing of its own.
    EXPECT_EQ(outcome.bytesFreed, 2 * ownSize);
    EXPECT_FALSE(exists(tree.path("items/to-big")));
    EXPECT_FALSE(exists(tree.path("holder")));
    struct stat st {};
    // stat is enough here: huge.bin is a plain file, and its full length shows that it was neither
    // removed nor truncated.
    ASSERT_EQ(::stat(tree.path("big/huge.bin").c_str(), &st), 0) << "the link target must survive";
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kLarge);
}

// The generator gives the two runs readable names instead of numbers.
INSTANTIATE_TEST_SUITE_P(BothModes, RemovalModeTest, testing::Values(Mode::Trash, Mode::Permanent),
                         [](const auto& info) { return info.param == Mode::Trash ? "Trash" : "Permanent"; });

TEST_F(TrashServiceTest, PermanentRemovalOfAFolderStaysInsideIt)
{
    // The links point to a folder, to a file and to nothing, at two depths. Each must be unlinked
    // as an entry of victim; following one would take keep.txt away.
    tree.file("outside/keep.txt", "keep")
        .file("victim/inner/file.txt", "x")
        .symlink("victim/link-to-outside", "../outside")
        .symlink("victim/inner/link-to-file", "../../outside/keep.txt")
        .symlink("victim/inner/dangling", "nowhere");

    const auto outcome = TrashService::remove({tree.path("victim")}, Mode::Permanent);

    EXPECT_EQ(outcome.succeeded, std::vector<std::string> {tree.path("victim")}) << outcomeText(outcome);
    EXPECT_FALSE(exists(tree.path("victim")));
    EXPECT_EQ(readFile(tree.path("outside/keep.txt")), "keep");
}

TEST(TrashServiceDepth, TenThousandLevelsAreMeasuredExactlyAndRemovedCompletelyWithFewDescriptors)
{
    // The tree goes below a base made for tests with many folders instead of the default place.
    TempTree tree(scantest::manyFoldersBase());
    const int levels = 10'000;
    {
        // A chain of folders with a file halfway and one at the bottom, built through descriptors (past PATH_MAX).
        int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
        // Going down by descriptor avoids one path of 10,000 times "/d", some 20,000 bytes, far
        // above the 4096 of PATH_MAX. The parent is closed once its child is open, so the loop
        // holds at most two folders. A failed openat ends it with -1, which the check after the
        // loop catches.
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            // With 10,000 levels "half" is written at i = 5000 with 3 bytes and "bottom" at i =
            // 9999 with 7.
            if (i == levels / 2 || i == levels - 1) {
                const int file = ::openat(fd, i == levels / 2 ? "half" : "bottom", O_WRONLY | O_CREAT, 0644);
                ASSERT_EQ(::write(file, "1234567", i == levels / 2 ? 3 : 7), i == levels / 2 ? 3 : 7);
                ::close(file);
            }
        }
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Fewer descriptors than levels: walking one descriptor per level would run out.
    rlimit old {};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit few = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    few.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    // Measuring and removing both happen under the low limit. The results are kept and checked
    // once the old limit is back, so a failing check can't leave the process short of descriptors.
    const std::uint64_t measured = TrashService::itemSize(tree.path("d"));
    const auto outcome = TrashService::remove({tree.path("d")}, Mode::Permanent);
    ::setrlimit(RLIMIT_NOFILE, &old);

    // The 3 bytes halfway plus the 7 at the bottom: both files were found, and neither was counted
    // twice.
    EXPECT_EQ(measured, 10u);
    EXPECT_EQ(outcome.succeeded, std::vector<std::string>{tree.path("d")}) << outcomeText(outcome);
    EXPECT_EQ(outcome.bytesFreed, 10u);
    EXPECT_FALSE(exists(tree.path("d")));
}

// ---- the home trash ---------------------------------------------------------------------------------------------

TEST_F(TrashServiceTest, ANameWithANewLineRoundTripsThroughItsInfoFile)
{
    // The line break and the carriage return would split the Path line if written raw, and a raw
    // percent sign would be read as the start of an escape.
    const std::string name = "two\nlines\r%.txt";
    tree.file("work/" + name, "x");
    const auto outcome = TrashService::remove({tree.path("work/" + name)}, Mode::Trash);
    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    EXPECT_EQ(readFile(trashed(name)), "x");
    const std::string text = readFile(info(name));
    const auto start = text.find("Path=");
    ASSERT_NE(start, std::string::npos) << text;
    // Takes what follows "Path=" up to the end of that line; 5 is the length of the key with its
    // equals sign.
    const std::string encoded = text.substr(start + 5, text.find('\n', start) - start - 5);
    EXPECT_EQ(encoded.find_first_of("\n\r"), std::string::npos);
    std::string decoded;
    // Undoes the escapes byte by byte: "%0A" becomes one line break, and i moves on by 2 here and
    // 1 in the loop head. Had the name's own percent sign been left as it is, ".t" would be read
    // as a hex number and stoi would throw.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(encoded[i]);
        }
    }
    EXPECT_EQ(decoded, canonical(tree.path("work")) + "/" + name);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "three lines: header, Path, DeletionDate";
}

TEST_F(TrashServiceTest, TheMoveNamesTheItemInTheFolderItOpenedNotThroughALinkSwappedIntoThePath)
{
    // The parent is reached through a link; what moves is the item in the folder the link pointed at when the move
    // started, and the info file records that folder's real path.
    tree.file("real/item.txt", "real").symlink("via", "real");
    // The item is asked for as via/item.txt, yet it must vanish from real and be recorded under
    // real, since the link may later point elsewhere or be gone.
    const auto outcome = TrashService::remove({tree.path("via/item.txt")}, Mode::Trash);
    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    EXPECT_FALSE(exists(tree.path("real/item.txt")));
    EXPECT_EQ(readFile(trashed("item.txt")), "real");
    EXPECT_THAT(readFile(info("item.txt")), HasSubstr("Path=" + FreedesktopTrash::encodePath(canonical(tree.path("real"))) + "/item.txt\n"));
}

TEST_F(TrashServiceTest, CreatesTheHomeTrashAndWritesItsInfoFile)
{
    tree.file("work/report.pdf", "pdf").dir("cwd");
    // Nothing exists yet, not even the folder that holds the data folder, so the whole chain down
    // to files and info has to be created.
    ASSERT_FALSE(exists(tree.path("xdg")));
    // The file must never land in a "files" folder of the current directory.
    const std::string previous = canonical(".");
    // An empty working folder makes a stray entry visible: it must still be empty after the move.
    ASSERT_EQ(::chdir(tree.path("cwd").c_str()), 0);

    const auto outcome = TrashService::remove({tree.path("work/report.pdf")}, Mode::Trash);

    // Restored before the checks, so a failing one can't leave later tests in a folder that is
    // deleted with the tree.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    EXPECT_TRUE(entries(tree.path("cwd")).empty());
    EXPECT_EQ(readFile(trashed("report.pdf")), "pdf");
    // The pattern covers the whole file: a header, the path and a date such as 2024-05-01T12:30:00
    // without a time zone, each closed by a line break.
    EXPECT_THAT(readFile(info("report.pdf")),
                MatchesRegex("\\[Trash Info\\]\nPath=" + canonical(tree.path("work"))
                             + "/report\\.pdf\nDeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\n"));
    struct stat st {};
    ASSERT_EQ(::stat(homeTrash().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The new Trash is open to its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashServiceTest, SameNamesGetDistinctEntriesAndNothingInTheTrashIsReplaced)
{
    // Three kinds of clash: two items with one name, an entry in files/ without an info file, and
    // an info file without an entry. The last two mean that a name counts as free only if neither
    // folder has it.
    tree.file("a/report.pdf", "first")
        .file("b/report.pdf", "second")
        .file("c/notes", "new notes")
        .file("xdg/data/Trash/files/notes", "stale entry without info")
        .file("xdg/data/Trash/info/Makefile.trashinfo", "[Trash Info]\n")
        .file("d/Makefile", "rules");

    const auto outcome = TrashService::remove(
        {tree.path("a/report.pdf"), tree.path("b/report.pdf"), tree.path("c/notes"), tree.path("d/Makefile")},
        Mode::Trash);

    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    EXPECT_EQ(readFile(trashed("report.pdf")), "first");
    // The number goes before the extension, so the copy is still a .pdf. Names without an
    // extension get it at the end, as in notes.2 and Makefile.2.
    EXPECT_EQ(readFile(trashed("report.2.pdf")), "second");
    EXPECT_THAT(readFile(info("report.2.pdf")), HasSubstr("/b/report.pdf\n"));
    EXPECT_EQ(readFile(trashed("notes")), "stale entry without info");
    EXPECT_EQ(readFile(trashed("notes.2")), "new notes");
    EXPECT_EQ(readFile(trashed("Makefile.2")), "rules");
    // No notes.trashinfo may appear: the attempt under the taken name must not leave an info file
    // beside the stale entry. The list is in byte order, so "Makefile.2" sorts before
    // "Makefile.t".
    EXPECT_THAT(entries(homeTrash() + "/info"),
                testing::ElementsAre("Makefile.2.trashinfo", "Makefile.trashinfo", "notes.2.trashinfo",
                                     "report.2.pdf.trashinfo", "report.pdf.trashinfo"));
}

TEST_F(TrashServiceTest, LongNamesAreShortenedInTheTrashWithoutSplittingACharacter)
{
    std::string longName;
    // 127 characters of two bytes plus one "x" make 255 bytes, the longest name common Linux file
    // systems accept. The name is valid where it is but leaves no room for a suffix.
    for (int i = 0; i < 127; ++i)
        longName += "\xc3\xa9"; // é
    longName += "x";
    ASSERT_EQ(longName.size(), 255u);
    tree.file("a/" + longName, "first").file("b/" + longName, "second");

    const auto outcome = TrashService::remove({tree.path("a/" + longName), tree.path("b/" + longName)}, Mode::Trash);

    EXPECT_TRUE(outcome.failed.empty()) << outcomeText(outcome);
    const auto names = entries(homeTrash() + "/files");
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) {
        // The info file carries the same name plus the 10 bytes of ".trashinfo", so at most 245
        // bytes remain. That is an odd number, and a plain cut at byte 245 would go through the
        // middle of a two-byte character.
        EXPECT_LE(name.size() + std::strlen(".trashinfo"), 255u);
        // Decoding replaces a broken sequence with U+FFFD, so a name with half a character would
        // come back with other bytes.
        EXPECT_EQ(QString::fromUtf8(name.c_str()).toUtf8().toStdString(), name) << "cut inside a character";
        // The entry is shortened, but the info file must record the full original name, or the
        // item could not be put back under it.
        EXPECT_THAT(readFile(info(name)), HasSubstr(FreedesktopTrash::encodePath(longName) + "\n"));
    }
}

TEST_F(TrashServiceTest, WithoutAUsableTrashTheItemStaysAndFails)
{
    // A plain file in the place of the Trash folder can't be entered or replaced by a folder,
    // whoever runs the test, so this needs no change of permissions.
    tree.file("xdg/data/Trash", "a file where the trash folder should be").file("work/keep.txt", "keep");

    const auto outcome = TrashService::remove({tree.path("work/keep.txt")}, Mode::Trash);

    // The whole line is compared: nothing freed, nothing succeeded, and one failure whose sentence
    // says that the item is still there.
    EXPECT_EQ(outcomeText(outcome), "freed=0 ok=[] failed=[keep.txt:\u201Ckeep.txt\u201D couldn\u2019t be moved to the "
                                    "Trash because its volume has no usable Trash folder. It was left in place.;]");
    EXPECT_EQ(readFile(tree.path("work/keep.txt")), "keep");
}

TEST(FreedesktopTrashPath, EncodesEverythingButUnreservedCharacters)
{
    // Slashes stay, because the text is still a path. The percent sign itself becomes %25, without
    // which decoding would be ambiguous.
    EXPECT_EQ(FreedesktopTrash::encodePath("/home/u/My File#1%.txt"), "/home/u/My%20File%231%25.txt");
    // Encoding works on bytes: one é gives two escapes, C3 and A9, and the lone ff, which is no
    // character at all, still gets its own.
    EXPECT_EQ(FreedesktopTrash::encodePath("/tmp/\xc3\xa9t\xc3\xa9\xff"), "/tmp/%C3%A9t%C3%A9%FF");
    EXPECT_EQ(FreedesktopTrash::encodePath("a-b_c.d~e/f"), "a-b_c.d~e/f");
}

TEST(FreedesktopTrashPath, HomeTrashFollowsXdgDataHomeAndIgnoresARelativeOne)
{
    ScopedDataHome absolute("/somewhere/data");
    EXPECT_EQ(FreedesktopTrash::defaultHomeTrash(), "/somewhere/data/Trash");
    // The first object is still alive, so this one saves "/somewhere/data" and puts it back before
    // the first restores the original value.
    ScopedDataHome relative("relative/data");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // A relative value is treated as if the variable were not set, which leads to the default
    // below the home folder.
    EXPECT_EQ(FreedesktopTrash::defaultHomeTrash(), std::string(home) + "/.local/share/Trash");
}

// ---- without privileges -----------------------------------------------------------------------------------------

constexpr uid_t kNobody = 65534;

// Meant for a forked child, since there is no way back: real, effective and saved ids all change.
// The groups go first, because after the user id has changed the process may no longer alter them.
// 77 is the code on which the parent skips.
int becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0
        || ::setresuid(kNobody, kNobody, kNobody) != 0)
        return 77;
    return 0;
}

TEST_F(TrashServiceTest, UnreadableFoldersMeasureZeroYetMayBeTrashed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the fixture to another user";
    // The sizes 50, 70 and 90 differ, so a total tells which file was counted.
    tree.file("shared/open/visible.txt", std::string(50, 'v'))
        .file("shared/open/sealed/secret.txt", std::string(70, 's'))
        .file("shared/locked/inside.txt", std::string(90, 'i'))
        .file("shared/protected/owned-by-root.txt", "r")
        .dir("shared/nobody-data");
    // The root of the tree must be open to others, or the other user could not reach anything
    // below it.
    tree.chmod("", 0755);
    // sealed and protected are left out on purpose and stay with root.
    for (const char* owned : {"shared", "shared/open", "shared/open/visible.txt", "shared/locked",
                              "shared/locked/inside.txt", "shared/nobody-data"})
        ASSERT_EQ(::chown(tree.path(owned).c_str(), kNobody, kNobody), 0) << owned;
    // Mode 0 shuts sealed completely. Mode 0300 lets the owner of locked enter it and change its
    // entries but not list them, which is what sets measuring apart from moving.
    tree.chmod("shared/open/sealed", 0).chmod("shared/locked", 0300);

    const auto report = runInChild([&](Reporter& out) {
        if (becomeNobody() != 0)
            return 77;
        ::setenv("XDG_DATA_HOME", tree.path("shared/nobody-data").c_str(), 1);
        // Gives 50: the 70 bytes in sealed can't be seen and are left out without making the whole
        // measurement fail.
        out.set("open", TrashService::itemSize(tree.path("shared/open")));
        out.set("locked", TrashService::itemSize(tree.path("shared/locked")));
        // A rename needs no listing of the folder, so the move works although the folder measures
        // 0. This is why a success with freed=0 is right here.
        out.set("trash", outcomeText(TrashService::remove({tree.path("shared/locked")}, Mode::Trash)));
        // The user owns the parent folder shared but not protected, so the file inside can't be
        // unlinked and the folder can't be emptied.
        out.set("delete", outcomeText(TrashService::remove({tree.path("shared/protected")}, Mode::Permanent)));
        return 0;
    });

    if (report.exitCode == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    ASSERT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.values.at("open"), "50") << "the sealed folder's contents count nothing";
    EXPECT_EQ(report.values.at("locked"), "0");
    EXPECT_EQ(report.values.at("trash"), "freed=0 ok=[locked;] failed=[]");
    EXPECT_EQ(report.values.at("delete"),
              "freed=0 ok=[] failed=[protected:\u201Cprotected\u201D couldn\u2019t be removed because you don\u2019t "
              "have permission to access it.;]");
    // Back in the parent, which is still root and so can look into the folder the other user could
    // not list.
    EXPECT_TRUE(exists(tree.path("shared/nobody-data/Trash/files/locked/inside.txt")));
    EXPECT_TRUE(exists(tree.path("shared/protected/owned-by-root.txt")));
}

TEST_F(TrashServiceTest, APermanentRemovalThatStopsHalfWaySaysWhatItRemovedAndWhatWasLeft)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the fixture to another user";
    // victim/locked is not writable for its owner's removal, but its subfolder is: the walk empties "sub" and then
    // cannot take "sub" out of "locked".
    tree.file("victim/locked/sub/a.txt", std::string(40, 'a'))
        .file("victim/locked/sub/b.txt", std::string(2, 'b'))
        .file("victim/locked/sub/.hidden", std::string(9, 'h'))
        .dir("nobody-data");
    tree.chmod("", 0755);
    // victim/locked is missing from the list: it stays with root and becomes read-only below, so
    // the user can enter it and change sub, but can't take an entry out of it.
    for (const char* owned : {"victim", "victim/locked/sub", "victim/locked/sub/a.txt", "victim/locked/sub/b.txt",
                              "victim/locked/sub/.hidden", "nobody-data"})
        ASSERT_EQ(::chown(tree.path(owned).c_str(), kNobody, kNobody), 0) << owned;
    tree.chmod("victim/locked", 0555);

    const auto report = runInChild([&](Reporter& out) {
        if (becomeNobody() != 0)
            return 77;
        ::setenv("XDG_DATA_HOME", tree.path("nobody-data").c_str(), 1);
        const auto outcome = TrashService::remove({tree.path("victim")}, Mode::Permanent);
        out.set("outcome", outcomeText(outcome));
        // outcomeText does not print this flag, so it is reported separately, together with the
        // fact that there is exactly one failure.
        out.set("partly", outcome.failed.size() == 1 && outcome.failed[0].partlyRemoved ? "yes" : "no");
        return 0;
    });

    if (report.exitCode == 77)
        GTEST_SKIP() << "cannot drop privileges here";
    ASSERT_EQ(report.exitCode, 0);
    // freed is 40 + 2 for the files already gone; the 9 hidden bytes are not counted. The place
    // where it stopped is given relative to the chosen item.
    EXPECT_EQ(report.values.at("outcome"),
              "freed=42 ok=[] failed=[victim:\u201Cvictim\u201D was only partly removed: it stopped at "
              "\u201Clocked/sub\u201D (you don\u2019t have permission to remove it), and what it had not reached yet "
              "is still there.;]");
    EXPECT_EQ(report.values.at("partly"), "yes");
    // Both halves of "partly" are checked on disk: the file is gone, the folder around it is still
    // there.
    EXPECT_FALSE(exists(tree.path("victim/locked/sub/a.txt")));
    EXPECT_TRUE(exists(tree.path("victim/locked/sub")));
}

// ---- other file systems -----------------------------------------------------------------------------------------

// In a private mount namespace, so the mounts vanish with the child and nobody else sees them.
int mountScratch(const std::vector<std::string>& targets)
{
    if (!removaltest::enterPrivateMountNamespace())
        return removaltest::kNotPossible;
    // If a later target fails, the earlier mounts stay until the child exits and takes the
    // namespace with it.
    for (const auto& target : targets) {
        if (!removaltest::mountScratch(target))
            return removaltest::kNotPossible;
    }
    return 0;
}

// The parent folder has to exist already. A short write or an error at close counts as a failure.
bool makeFile(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && ok;
}

std::string presence(const std::string& path)
{
    return exists(path) ? "present" : "absent";
}

TEST_F(TrashServiceTest, OnAnotherFileSystemUsesItsOwnTopLevelTrash)
{
    // The mount targets are made before the fork, on the file system of the temporary tree.
    // elsewhere is not mounted: it is the target of a link that must not be followed.
    tree.dir("plain").dir("shared-trash").dir("unsafe").dir("elsewhere").dir("victim/mnt");
    const std::string plain = tree.path("plain");
    const std::string shared = tree.path("shared-trash");
    const std::string unsafe = tree.path("unsafe");
    const std::string victimMount = tree.path("victim/mnt");
    // The child keeps the user id, so the number taken here also names the trash folders it
    // creates.
    const std::string uid = std::to_string(::geteuid());

    const auto report = runInChild([&](Reporter& out) {
        if (mountScratch({plain, shared, unsafe, victimMount}) != 0)
            return 77;
        // A plain volume: $topdir/.Trash-$uid is created, the info path is relative to the top folder.
        if (::mkdir((plain + "/sub").c_str(), 0755) != 0 || !makeFile(plain + "/sub/one.txt", "one")
            // A prepared sticky .Trash: $topdir/.Trash/$uid.
            || ::mkdir((shared + "/.Trash").c_str(), 01777) != 0 || ::chmod((shared + "/.Trash").c_str(), 01777) != 0
            || !makeFile(shared + "/two.txt", "two")
            // A .Trash without the sticky bit is ignored, and a .Trash-$uid that is a link is refused.
            || ::mkdir((unsafe + "/.Trash").c_str(), 0777) != 0
            || ::symlink(tree.path("elsewhere").c_str(), (unsafe + "/.Trash-" + uid).c_str()) != 0
            || !makeFile(unsafe + "/three.txt", "three")
            // A folder holding a mount point.
            || !makeFile(victimMount + "/mounted.txt", "mounted") || !makeFile(tree.path("victim/own.txt"), "own"))
            return 2;

        // The item lies one level down, which shows that the Trash is made at the top of the
        // volume and not beside the item.
        out.set("plain", outcomeText(TrashService::remove({plain + "/sub/one.txt"}, Mode::Trash)));
        out.set("plain.file", readFile(plain + "/.Trash-" + uid + "/files/one.txt"));
        out.set("plain.info", readFile(plain + "/.Trash-" + uid + "/info/one.txt.trashinfo"));
        struct stat st {};
        ::lstat((plain + "/.Trash-" + uid).c_str(), &st);
        // The mask keeps the sticky and set-id bits, so an unwanted one would show. The number
        // crosses the pipe in decimal.
        out.set("plain.mode", st.st_mode & 07777);

        out.set("shared", outcomeText(TrashService::remove({shared + "/two.txt"}, Mode::Trash)));
        out.set("shared.file", readFile(shared + "/.Trash/" + uid + "/files/two.txt"));
        // With a usable shared .Trash, the private .Trash-$uid must not be made as well.
        out.set("shared.private", presence(shared + "/.Trash-" + uid));

        // Both possible places are spoiled here, one by its mode and one by being a link, so no
        // Trash is left on this volume and the item must stay.
        out.set("unsafe", outcomeText(TrashService::remove({unsafe + "/three.txt"}, Mode::Trash)));
        out.set("unsafe.item", presence(unsafe + "/three.txt"));

        // victim is a folder of the outer file system with a mount inside: its own file goes, the
        // mounted one stays.
        out.set("victim", outcomeText(TrashService::remove({tree.path("victim")}, Mode::Permanent)));
        out.set("victim.mounted", presence(victimMount + "/mounted.txt"));
        out.set("victim.own", presence(tree.path("victim/own.txt")));
        return 0;
    });

    if (report.exitCode == 77)
        GTEST_SKIP() << "mounting a scratch file system is not permitted here";
    ASSERT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.values.at("plain"), "freed=3 ok=[one.txt;] failed=[]");
    EXPECT_EQ(report.values.at("plain.file"), "one");
    // On such a volume the path is recorded relative to its top folder, without a leading slash,
    // so it still holds when the volume is mounted elsewhere.
    EXPECT_THAT(report.values.at("plain.info"), MatchesRegex("\\[Trash Info\\]\nPath=sub/one\\.txt\nDeletionDate=.*\n"));
    // Octal 0700 is 448, and the report holds it in that form.
    EXPECT_EQ(report.values.at("plain.mode"), std::to_string(0700));

    EXPECT_EQ(report.values.at("shared"), "freed=3 ok=[two.txt;] failed=[]");
    EXPECT_EQ(report.values.at("shared.file"), "two");
    EXPECT_EQ(report.values.at("shared.private"), "absent");

    EXPECT_EQ(report.values.at("unsafe"),
              "freed=0 ok=[] failed=[three.txt:\u201Cthree.txt\u201D couldn\u2019t be moved to the Trash because its "
              "volume has no usable Trash folder. It was left in place.;]");
    EXPECT_EQ(report.values.at("unsafe.item"), "present");
    EXPECT_TRUE(entries(tree.path("elsewhere")).empty()) << "nothing may be written through the link";

    EXPECT_THAT(report.values.at("victim"), HasSubstr("another file system is mounted inside it"));
    // The 3 freed bytes are those of own.txt; the 7 of mounted.txt are not included.
    EXPECT_THAT(report.values.at("victim"), HasSubstr("freed=3 ok=[] failed=[victim:\u201Cvictim\u201D was only partly "
                                                      "removed: another file system is mounted inside it, so "
                                                      "\u201Cmnt\u201D stayed in place with the folders that hold it.;]"));
    EXPECT_EQ(report.values.at("victim.mounted"), "present");
    EXPECT_EQ(report.values.at("victim.own"), "absent");
    EXPECT_FALSE(exists(homeTrash())) << "items on other file systems never go to the home trash";
}

TEST_F(TrashServiceTest, NeverRemovesAMountOrTheHomeFolderHoweverItsPathIsSpelled)
{
    const auto report = runInChild([&](Reporter& out) {
        if (!removaltest::enterPrivateMountNamespace())
            return removaltest::kNotPossible;
        // Each mode gets fixtures of its own, because the swapped row changes its folder and a
        // faulty removal would spoil the rows for the next mode.
        for (const Mode mode : {Mode::Trash, Mode::Permanent}) {
            const std::string modeName = mode == Mode::Trash ? "Trash" : "Permanent";
            const std::string base = tree.path(modeName);
            if (::mkdir(base.c_str(), 0755) != 0)
                return 2;
            const auto rows = removaltest::buildJudgementRows(base);
            if (!rows)
                return removaltest::kNotPossible;
            for (const removaltest::JudgementRow& row : *rows) {
                const std::string key = modeName + ": " + row.name;
                // Counted before the removal, to be compared with the count after it.
                std::vector<std::size_t> before;
                for (const auto& watched : row.watched)
                    before.push_back(removaltest::countFiles(watched.first));
                const RemovalGuard guard(row.home, [] { return platform::readMountTable(); });
                // The callback carries out the row's swap after the path was judged. Its argument
                // is not needed, since each call removes one item. A failed swap is reported under
                // its own key and fails the test in the parent.
                const auto outcome = TrashService::remove({row.path}, mode, guard, [&](const std::string&) {
                    if (row.swap && !row.swap())
                        out.set(key + "|swap", "failed");
                });
                const std::string name = row.path.substr(row.path.find_last_of('/') + 1);
                // The line a complete refusal gives: nothing freed, nothing succeeded, and the
                // row's sentence as the error.
                out.set(key + "|expected", "freed=0 ok=[] failed=[" + name + ":" + row.sentence + ";]");
                out.set(key + "|outcome", outcomeText(outcome));
                std::string files;
                // The second path of the pair is used now: the swap renames anc to anc.old, so its
                // files have to be looked for there.
                for (std::size_t i = 0; i < row.watched.size(); ++i)
                    files += std::to_string(before[i]) + " -> "
                        + std::to_string(removaltest::countFiles(row.watched[i].second)) + "; ";
                out.set(key + "|files", files);
            }
        }
        return 0;
    });
    if (report.exitCode == removaltest::kNotPossible)
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_EQ(report.exitCode, 0);
    int rows = 0;
    for (const auto& [key, expected] : report.values) {
        const auto bar = key.rfind('|');
        if (key.substr(bar + 1) != "expected")
            continue;
        ++rows;
        const std::string name = key.substr(0, bar);
        // The key exists only if a swap failed, and without the swap the row would not test what
        // it says.
        EXPECT_EQ(report.values.count(name + "|swap"), 0u) << name;
        EXPECT_EQ(report.values.at(name + "|outcome"), expected) << name;
        // Every watched folder keeps all its files: "3 -> 3; ".
        const std::string files = report.values.at(name + "|files");
        std::istringstream counts(files);
        // Splitting at blanks reads "3", "->" and "3;", so the last character of the third word is
        // dropped. The loop ends when no full triple is left.
        for (std::string was, arrow, now; counts >> was >> arrow >> now;) {
            now.pop_back();
            // Counting 0 files before and 0 after would pass without proving anything.
            EXPECT_NE(was, "0") << name << ": " << files;
            EXPECT_EQ(was, now) << name << ": " << files;
        }
    }
    // Seven rows in each of the two modes.
    EXPECT_EQ(rows, 14);
    EXPECT_FALSE(exists(homeTrash() + "/files")) << "nothing may have been moved to the Trash";
}

// ---- folders holding a mount ------------------------------------------------------------------------------------

bool isMountPoint(const std::string& path)
{
    // The comparison is by exact text and the table holds resolved paths, so callers pass a
    // canonical one.
    const auto table = platform::readMountTable();
    return std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.mountPoint == path; });
}

// A folder "remote" that holds own.txt and, somewhere below it, a mounted volume holding mounted.txt.
struct HeldMountRow {
    // scratch is a new tmpfs and bind shows the row's src folder a second time. tableOnly mounts
    // nothing: the volume exists just as an entry in the table the guard is given.
    enum class Kind { scratch, bind, tableOnly };
    // before means mounted ahead of the call, afterJudgement from the callback of remove(), and
    // duringMove right after the guard's first reading of the mount table.
    enum class When { before, afterJudgement, duringMove };
    // Also the first part of the row's report keys, so it must differ from row to row.
    const char* name;
    std::string asked;                // relative to the row's folder
    std::vector<std::string> mounts;  // relative to the row's folder
    Kind kind;
    When when;
    // Names the volumes relative to the folder that was asked for, not to the row's folder.
    std::string sentence;
};

TEST_F(TrashServiceTest, TheTrashRefusesAFolderHoldingAMountedVolumeAndLeavesItWhereItIs)
{
    using Kind = HeldMountRow::Kind;
    using When = HeldMountRow::When;
    const std::string one = "\u201Cremote\u201D holds a mounted volume (\u201Cserver\u201D); unmount it first.";
    // The two volumes are listed as sub/two and one but expected in the sentence the other way
    // round, so the message must sort them. It also changes to the plural.
    const std::vector<HeldMountRow> rows = {
        {"a scratch volume", "remote", {"remote/server"}, Kind::scratch, When::before, one},
        {"a bind mount deep below", "remote", {"remote/a/b/server"}, Kind::bind, When::before,
         "\u201Cremote\u201D holds a mounted volume (\u201Ca/b/server\u201D); unmount it first."},
        {"a volume inside a hidden folder", "remote", {"remote/.cache/server"}, Kind::scratch, When::before,
         "\u201Cremote\u201D holds a mounted volume (\u201C.cache/server\u201D); unmount it first."},
        {"asked through a linked ancestor", "via/remote", {"store/remote/server"}, Kind::scratch, When::before, one},
        {"two volumes", "remote", {"remote/sub/two", "remote/one"}, Kind::scratch, When::before,
         "\u201Cremote\u201D holds mounted volumes (\u201Cone\u201D and \u201Csub/two\u201D); unmount them first."},
        {"mounted after the judgement", "remote", {"remote/server"}, Kind::scratch, When::afterJudgement, one},
        {"mounted while the folder moves", "remote", {"remote/server"}, Kind::scratch, When::duringMove, one},
        {"one that refuses to be looked at, known to the mount table alone", "remote", {"remote/server"},
         Kind::tableOnly, When::before, one},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = std::to_string(i);
        // For the linked row the files belong in the real folder store/remote; the link via is
        // added afterwards. In the other rows the asked path is the real one.
        const std::string folder = rows[i].asked == "via/remote" ? "store/remote" : rows[i].asked;
        tree.file(row + "/" + folder + "/own.txt", "own").file(row + "/src/x", "x");
        for (const std::string& mount : rows[i].mounts)
            tree.dir(row + "/" + mount);
        if (folder != rows[i].asked)
            tree.symlink(row + "/via", "store");
    }

    const auto report = runInChild([&](Reporter& out) {
        if (!removaltest::enterPrivateMountNamespace())
            return removaltest::kNotPossible;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HeldMountRow& row = rows[i];
            const std::string base = tree.path(std::to_string(i));
            // Mounts the row's volumes and puts a file on each, stopping at the first failure. For
            // a bind mount the file lands in src, which both places show.
            const auto mountAll = [&] {
                for (const std::string& mount : row.mounts) {
                    const std::string at = base + "/" + mount;
                    const bool mounted = row.kind == Kind::bind ? removaltest::bindMount(base + "/src", at)
                                                                : removaltest::mountScratch(at);
                    if (!mounted || !makeFile(at + "/mounted.txt", "mounted"))
                        return false;
                }
                return true;
            };
            if (row.kind != Kind::tableOnly && row.when == When::before && !mountAll())
                return removaltest::kNotPossible;
            // Counts the readings in the duringMove row, so that the mount happens after the first
            // one and not again at later ones.
            int tableReads = 0;
            const RemovalGuard guard("/nonexistent-home", [&] {
                // Read before anything is mounted below, so in the duringMove row the first answer
                // does not list the volume. Only a later look at the table can find it.
                auto table = platform::readMountTable();
                // Adds an entry for a folder where nothing is mounted. It uses the canonical path,
                // as a real table would, and must be enough for a refusal although the disk shows
                // nothing unusual.
                if (row.kind == Kind::tableOnly)
                    table.push_back({999999, 1, 0, 999, "/", canonical(base) + "/" + row.mounts[0], "rw",
                                     "fuse.sshfs", "ann@server:"});
                // Asked right before the rename: the volume comes right after the answer.
                if (row.when == When::duringMove && ++tableReads == 1 && !mountAll())
                    out.set(std::string(row.name) + "|mount", "failed");
                return table;
            });
            const auto outcome = TrashService::remove({base + "/" + row.asked}, Mode::Trash, guard, [&](const std::string&) {
                if (row.when == When::afterJudgement && !mountAll())
                    out.set(std::string(row.name) + "|mount", "failed");
            });
            out.set(std::string(row.name) + "|outcome", outcomeText(outcome));
            // Looked up through the path as it was asked for, so a folder moved to the Trash and
            // not brought back would show as absent.
            std::string state = "own " + presence(base + "/" + row.asked + "/own.txt");
            for (const std::string& mount : row.mounts) {
                // There is no real mount to look for in this row.
                if (row.kind == Kind::tableOnly)
                    continue;
                // The mounts are given by their real place, such as store/remote/server, so making
                // the base canonical is enough to match the table.
                const std::string at = canonical(base) + "/" + mount;
                state += ", " + mount + (isMountPoint(at) ? " mounted" : " not mounted") + " holding "
                    + presence(at + "/mounted.txt");
            }
            out.set(std::string(row.name) + "|state", state);
        }
        return 0;
    });
    if (report.exitCode == removaltest::kNotPossible)
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_EQ(report.exitCode, 0);
    for (const HeldMountRow& row : rows) {
        const std::string name = row.name;
        EXPECT_EQ(report.values.count(name + "|mount"), 0u) << name;
        EXPECT_EQ(report.values.at(name + "|outcome"), "freed=0 ok=[] failed=[remote:" + row.sentence + ";]") << name;
        // Builds the same text the child reported for an untouched folder: its own file in place
        // and each volume still mounted with its file.
        std::string state = "own present";
        for (const std::string& mount : row.mounts)
            state += row.kind == Kind::tableOnly ? "" : ", " + mount + " mounted holding present";
        EXPECT_EQ(report.values.at(name + "|state"), state) << name;
    }
    // In the duringMove row the volume appears after the table was read for the move, so whatever
    // reached the Trash by then must be gone from it again.
    EXPECT_TRUE(entries(homeTrash() + "/files").empty()) << "nothing may stay in the Trash";
    // The info files are checked as well: one left behind would describe an item that is not in
    // the Trash.
    EXPECT_TRUE(entries(homeTrash() + "/info").empty());
}

TEST_F(TrashServiceTest, NoBytesOfAVolumeMountedBelowAFolderCountAsFreed)
{
    // Three equal folders, because the removals change theirs and the measurement needs one
    // untouched.
    tree.file("measured/own.txt", "own").dir("measured/server");
    tree.file("stays/own.txt", "own").dir("stays/server");
    tree.file("detached/own.txt", "own").dir("detached/server");

    const auto report = runInChild([&](Reporter& out) {
        if (!removaltest::enterPrivateMountNamespace())
            return removaltest::kNotPossible;
        for (const char* name : {"measured", "stays", "detached"}) {
            const std::string server = tree.path(std::string(name) + "/server");
            // "mounted" has 7 bytes and "own" has 3, so a total of 10 would mean that the volume
            // was counted.
            if (!removaltest::mountScratch(server) || !makeFile(server + "/mounted.txt", "mounted"))
                return removaltest::kNotPossible;
        }
        out.set("measured", TrashService::itemSize(tree.path("measured")));
        out.set("stays", outcomeText(TrashService::remove({tree.path("stays")}, Mode::Permanent)));
        out.set("stays.volume", presence(tree.path("stays/server/mounted.txt")));
        // The volume goes away between the measurement and the removal: the folder then goes whole.
        const RemovalGuard guard("/nonexistent-home", [] { return platform::readMountTable(); });
        // The callback runs after the item was measured, so the volume is there for the
        // measurement and gone for the removal.
        const auto detached = TrashService::remove({tree.path("detached")}, Mode::Permanent, guard,
                                                   [&](const std::string&) {
                                                       // A plain unmount without flags fails while
                                                       // something on the volume is still open, so a
                                                       // descriptor kept from the measurement would show as
                                                       // a failure.
                                                       if (::umount2(tree.path("detached/server").c_str(), 0) != 0)
                                                           out.set("detached.umount", "failed");
                                                   });
        out.set("detached", outcomeText(detached));
        return 0;
    });
    if (report.exitCode == removaltest::kNotPossible)
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.values.at("measured"), "3") << "the collector's size of the folder leaves the volume out";
    EXPECT_EQ(report.values.at("stays"), "freed=3 ok=[] failed=[stays:\u201Cstays\u201D was only partly removed: "
                                         "another file system is mounted inside it, so \u201Cserver\u201D stayed in "
                                         "place with the folders that hold it.;]");
    EXPECT_EQ(report.values.at("stays.volume"), "present");
    EXPECT_EQ(report.values.count("detached.umount"), 0u);
    // With the volume gone, server is an empty folder and the whole item can be removed. freed
    // counts just the 3 bytes of own.txt.
    EXPECT_EQ(report.values.at("detached"), "freed=3 ok=[detached;] failed=[]")
        << "the volume's bytes were counted before it went, yet nothing of it was removed";
}

} // namespace
