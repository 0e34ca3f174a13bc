/*
 * Runs the scan service on real temporary folders and checks both the sequence of updates it sends
 * and the tree it finishes with. A scan that succeeds ends with a final progress record followed
 * by the completed tree; one that fails gives just an error. The stream tests look at this
 * sequence, at cancelling and at two scans side by side, and the sequential tests at what counts
 * as a file, folder, package or skipped item. Time-dependent rules get a substituted clock, and
 * the mount tests skip themselves where mounting is not permitted.
 */
#include "Vostrand/filetree/ScanService.h"
#include "filetree/ScanTestSupport.h"
#include "filetree/TreeInvariants.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vostrand;
using namespace scantest;
using testsupport::TempTree;

namespace {

// A clock whose time jumps past the Full Disk Access grace period after the scan has read its start time.
class JumpingClock final : public platform::Clock {
public:
    TimePoint now() const override { return m_base.now(); }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        // The old count is returned, so the first call sees 0 and gets the plain time, and later
        // calls are 11 seconds ahead, one more than the 10-second limit in the rule's own test.
        // This relies on the service reading its start time first. The counter is atomic because
        // the scan may read the clock from another thread.
        const int calls = m_calls.fetch_add(1);
        return m_base.steadyNow() + (calls == 0 ? std::chrono::seconds(0) : std::chrono::seconds(11));
    }

private:
    testsupport::FakeClock m_base;
    mutable std::atomic<int> m_calls{0};
};

} // namespace

TEST(ScanStreamContract, EmptyFolderGivesExactlyFinalProgressThenCompleted)
{
    TempTree t;
    const auto updates = scanAll(t.root());
    ASSERT_EQ(updates.size(), 2u);
    const auto& progress = std::get<ScanProgress>(updates[0]);
    EXPECT_EQ(progress.filesScanned, 0);
    // The root counts as a scanned folder, and its own entry size is part of the total, so even an
    // empty folder has one folder and a size to report.
    EXPECT_EQ(progress.foldersScanned, 1);
    EXPECT_EQ(progress.currentPath, t.root());
    const auto& done = std::get<ScanCompleted>(updates[1]);
    ASSERT_TRUE(done.tree);
    EXPECT_TRUE(done.tree->root().children().empty());
    EXPECT_EQ(done.tree->root().size(), entrySize(t.root()));
    EXPECT_EQ(progress.bytesScanned, entrySize(t.root()));
}

// Neither a progress record nor a tree may come before the error, so a receiver can treat an error
// as the whole outcome. The flag is false because this failure has nothing to do with Full Disk
// Access.
TEST(ScanStreamContract, FailureGivesOnlyTheErrorForMissingPathsAndFiles)
{
    TempTree t;
    t.file("plain.txt", "x");
    for (const std::string& path : {t.path("missing"), t.path("plain.txt")}) {
        const auto updates = scanAll(path);
        ASSERT_EQ(updates.size(), 1u) << path;
        EXPECT_EQ(std::get<ScanError>(updates[0]), (ScanError{"Failed to open directory: " + path, false}));
    }
}

TEST(ScanStreamContract, ProgressArrivesEveryThousandCountedEntries)
{
    TempTree t;
    for (int i = 0; i < 2500; ++i)
        t.file(numbered("f", i));
    const auto updates = scanAll(t.root());
    // 2500 files + the root's postorder visit are counted: two intermediate records, then the final pair.
    ASSERT_EQ(updates.size(), 4u);
    // Exactly 1000 files, since the root is counted only when the walk leaves it, after its files.
    EXPECT_EQ(std::get<ScanProgress>(updates[0]).filesScanned, 1000);
    EXPECT_EQ(std::get<ScanProgress>(updates[1]).filesScanned, 2000);
    EXPECT_NE(std::get<ScanProgress>(updates[1]).currentPath, t.root());
    EXPECT_EQ(std::get<ScanProgress>(updates[2]).filesScanned, 2500);
    EXPECT_TRUE(std::holds_alternative<ScanCompleted>(updates[3]));
}

TEST(ScanStreamContract, EndingTheStreamStopsTheWalkAndClosesItsFolders)
{
    TempTree t;
    for (int d = 0; d < 30; ++d)
        for (int i = 0; i < 200; ++i)
            t.file(numbered("d", d) + numbered("/f", i));
    // Taken before the service exists and compared after it is gone, so that a folder left open by
    // the cancelled walk shows up as a higher count.
    const std::size_t before = openDescriptorCount();
    // Declared outside the block so that it outlives the service, whose walk thread is still using
    // the hook until the service has been destroyed.
    CancelGate gate;
    {
        ScanService service(platform::Clock::system(), gate.hook());
        ScanStream stream = service.scan(t.root(), {});
        // Waiting until the walk is held makes the test independent of timing: the cancel
        // certainly arrives in the middle of the walk, with most of the 30 folders still to visit.
        ASSERT_TRUE(gate.waitUntilHeld());
        stream.cancel();
        // The stream ends at once for its reader, even though the walk thread has not finished
        // yet.
        EXPECT_TRUE(stream.atEnd());
        EXPECT_FALSE(stream.tryNext());
    } // the service waits for its walk thread
    EXPECT_EQ(openDescriptorCount(), before);
    // The walk was held at its first folder; after the cancel it enters no other.
    EXPECT_EQ(gate.held.load(), 1);
    EXPECT_TRUE(gate.enteredAfterCancel.empty());
}

TEST(ScanStreamContract, TwoScansOnOneEngineEachGetTheirOwnElements)
{
    TempTree a;
    TempTree b;
    a.file("only-in-a", "aaaa");
    b.file("only-in-b", "bb");
    ScanService service;
    ScanStream first = service.scan(a.root(), {});
    ScanStream second = service.scan(b.root(), {});
    // The second stream is read to its end before the first is touched. Elements of the first scan
    // must therefore wait in its own stream and not be lost or delivered to the other reader.
    auto updatesB = collect(second);
    auto updatesA = collect(first);
    ASSERT_EQ(updatesA.size(), 2u);
    ASSERT_EQ(updatesB.size(), 2u);
    EXPECT_TRUE(child(std::get<ScanCompleted>(updatesA[1]).tree->root(), "only-in-a"));
    EXPECT_TRUE(child(std::get<ScanCompleted>(updatesB[1]).tree->root(), "only-in-b"));
}

TEST(SequentialScan, FixtureTreeHasEntrySizesCountsAndOrder)
{
    TempTree t;
    t.sparseFile("big.bin", 5'000'000)
        .file("docs/a.txt", std::string(300, 'a'))
        .file("docs/b.txt", std::string(100, 'b'))
        .file("docs/c.txt", std::string(100, 'c'))
        .dir("docs/empty")
        .hardlink("docs/hard.txt", "docs/a.txt")
        .symlink("link-to-big", "big.bin")
        .symlink("dangling", "nowhere/at/all")
        .file("n\xff\xfe-bytes\n\"q\"");
    const std::string socketPath = t.path("sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding can fail, for example when the file system does not support sockets, so the result
    // only decides whether the socket check below runs.
    const bool haveSocket = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    const Scanned s = scanTree(t.root());
    ::close(sock);
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    const FileNode& root = s.tree->root();

    const FileNode* docs = child(root, "docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(docs->isDirectory());
    // Equal sizes keep the listing order; the hard link counts its full size again.
    EXPECT_EQ(docs->size(), 300u + 100 + 100 + 300 + entrySize(t.path("docs/empty")) + entrySize(t.path("docs")));
    EXPECT_EQ(docs->fileCount(), 4);
    EXPECT_EQ(docs->directoryCount(), 1);
    // A link is a leaf whose size is the length of its target text: 7 bytes for "big.bin", not the
    // 5000000 behind it. That works for the dangling link as well, since nothing is followed.
    EXPECT_EQ(child(root, "link-to-big")->size(), std::string("big.bin").size());
    EXPECT_EQ(child(root, "dangling")->size(), std::string("nowhere/at/all").size());
    EXPECT_TRUE(child(root, "n\xff\xfe-bytes\n\"q\""));
    if (haveSocket) {
        EXPECT_EQ(child(root, "sock"), nullptr) << "sockets are not shown";
    }
    EXPECT_EQ(root.children()[0].name(), "big.bin");
    // Four files in docs, big.bin, the two links and the file with odd bytes make 8. The socket is
    // in neither the files nor the skipped items.
    EXPECT_EQ(root.fileCount(), 8);
    EXPECT_EQ(root.directoryCount(), 2);
    EXPECT_EQ(s.progress.filesScanned, 8);
    // One more than the root's directory count, because progress includes the root itself while a
    // node's count covers only what is below it.
    EXPECT_EQ(s.progress.foldersScanned, 3);
    EXPECT_EQ(s.progress.bytesScanned, root.size());
    EXPECT_EQ(s.progress.skippedItems, 0);
    EXPECT_EQ(s.progress.currentPath, t.root());
    EXPECT_EQ(root.name(), t.root().substr(t.root().rfind('/') + 1));
    EXPECT_EQ(child(*docs, "a.txt")->path(), t.path("docs/a.txt"));
    EXPECT_EQ(child(*docs, "a.txt")->depth(), 2);
}

TEST(SequentialScan, EqualSizesKeepTheOrderTheFileSystemListed)
{
    TempTree t;
    for (int i = 0; i < 40; ++i)
        t.file(numbered("same", i), "12345");
    std::vector<std::string> listed;
    DIR* dir = ::opendir(t.root().c_str());
    // An unchanged folder is listed in the same order each time, so this listing can stand for the
    // one the scan saw. The test on the first character leaves out "." and "..".
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.')
            listed.emplace_back(e->d_name);
    }
    ::closedir(dir);
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    std::vector<std::string> scanned;
    for (const FileNode& c : s.tree->root().children())
        scanned.emplace_back(c.name());
    EXPECT_EQ(scanned, listed);
}

// A trailing slash is removed from the root path before it is used, so the root still gets a name
// and child paths get no double slash.
TEST(SequentialScan, TrailingSlashAndRootSymlinkGiveTheSameTree)
{
    TempTree t;
    t.file("target/a", "hello").file("target/sub/b", "world!").symlink("alias", "target");
    const Scanned plain = scanTree(t.path("target"));
    const Scanned slash = scanTree(t.path("target") + "/");
    const Scanned viaLink = scanTree(t.path("alias"));
    ASSERT_TRUE(plain.tree && slash.tree && viaLink.tree);
    EXPECT_EQ(describe(plain.tree->root()), describe(slash.tree->root()));
    EXPECT_EQ(slash.tree->rootPath(), t.path("target"));
    // The link root is followed: same contents, named after the link.
    EXPECT_EQ(viaLink.tree->root().size(), plain.tree->root().size());
    EXPECT_EQ(viaLink.tree->root().fileCount(), 2);
    EXPECT_EQ(viaLink.tree->root().name(), "alias");
}

TEST(SequentialScan, SymlinkLoopsAreLeavesNeverFollowed)
{
    TempTree t;
    t.dir("d").symlink("d/self", ".").symlink("d/up", "..").symlink("a", "b").symlink("b", "a");
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    // The four links are d/self, d/up, a and b, each counted once as a file. Following d/self or
    // d/up would lead back into folders already on the path.
    EXPECT_EQ(s.tree->root().fileCount(), 4);
    EXPECT_EQ(s.tree->root().directoryCount(), 1);
}

TEST(SequentialScan, HiddenItemsAreLeftOutUnlessShown)
{
    TempTree t;
    t.file(".hidden-file", "abc").file(".cache/inside", "abcdef").file("visible", "x").file("dir/.dot", "zz");
    const Scanned hidden = scanTree(t.root(), {.showHidden = false});
    ASSERT_TRUE(hidden.tree);
    EXPECT_EQ(child(hidden.tree->root(), ".hidden-file"), nullptr);
    EXPECT_EQ(child(hidden.tree->root(), ".cache"), nullptr);
    EXPECT_EQ(hidden.progress.filesScanned, 1);
    EXPECT_EQ(hidden.progress.foldersScanned, 2);
    // Leaving out hidden items is the user's choice and not a lack of access, so they do not count
    // as skipped. Counting them would feed the Full Disk Access rule, which weighs files against
    // skipped items.
    EXPECT_EQ(hidden.progress.skippedItems, 0);

    const Scanned shown = scanTree(t.root(), {.showHidden = true});
    ASSERT_TRUE(shown.tree);
    EXPECT_TRUE(child(shown.tree->root(), ".hidden-file"));
    EXPECT_TRUE(child(shown.tree->root(), ".cache"));
    EXPECT_EQ(shown.progress.filesScanned, 4);

    // A root whose own name begins with "." is still scanned.
    const Scanned dotRoot = scanTree(t.path(".cache"), {.showHidden = false});
    ASSERT_TRUE(dotRoot.tree);
    EXPECT_EQ(dotRoot.tree->root().fileCount(), 1);
}

// The extension is matched regardless of case, hence "APP", while an ordinary dot in a folder name
// such as plain.tar makes no package.
TEST(SequentialScan, PackageIsOneFileHoldingItsContents)
{
    TempTree t;
    t.file("Tool.APP/Contents/bin", std::string(1000, 'b'))
        .file("Tool.APP/Contents/Resources/.hidden", std::string(10, 'h'))
        .symlink("Tool.APP/Contents/link", "bin")
        .file("plain.tar/x", "y");
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    const FileNode* app = child(s.tree->root(), "Tool.APP");
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isDirectory());
    EXPECT_TRUE(app->children().empty());
    // The package's own entry, the two files, and 3 bytes for the link text "bin". The folders
    // inside, Contents and Resources, add nothing of their own, and the hidden file is counted
    // here.
    EXPECT_EQ(app->size(), entrySize(t.path("Tool.APP")) + 1000 + 10 + 3);
    EXPECT_TRUE(child(s.tree->root(), "plain.tar")->isDirectory());
    EXPECT_EQ(s.progress.filesScanned, 2);   // the package and plain.tar/x
    EXPECT_EQ(s.progress.foldersScanned, 2); // the root and plain.tar
}

TEST(SequentialScan, ProtectedFoldersAreSkippedOnlyWithoutFullDiskAccess)
{
    TempTree t;
    t.file("Library/Mail/inbox", "mail").file("Library/Other/x", "1").file("Elsewhere/Mail/y", "22");
    const Scanned without = scanTree(t.root(), {.hasFullDiskAccess = false});
    ASSERT_TRUE(without.tree);
    const FileNode* library = child(without.tree->root(), "Library");
    ASSERT_TRUE(library);
    EXPECT_EQ(child(*library, "Mail"), nullptr);
    EXPECT_TRUE(child(*library, "Other"));
    // The same folder name elsewhere is scanned normally, so protection depends on the place in
    // the tree and not on the name alone.
    EXPECT_TRUE(child(*child(without.tree->root(), "Elsewhere"), "Mail"));
    EXPECT_EQ(without.progress.skippedItems, 1);

    const Scanned with = scanTree(t.root(), {.hasFullDiskAccess = true});
    ASSERT_TRUE(with.tree);
    EXPECT_TRUE(child(*child(with.tree->root(), "Library"), "Mail"));
    EXPECT_EQ(with.progress.skippedItems, 0);

    // Scanning the protected folder itself: a root of its own entry size, no children, one skipped item.
    const Scanned itself = scanTree(t.path("Library/Mail"), {.hasFullDiskAccess = false});
    ASSERT_TRUE(itself.tree);
    EXPECT_TRUE(itself.tree->root().children().empty());
    EXPECT_EQ(itself.tree->root().size(), entrySize(t.path("Library/Mail")));
    EXPECT_EQ(itself.progress.skippedItems, 1);
}

TEST(SequentialScan, FullDiskAccessRuleFailsAStarvedScanAfterTheGracePeriod)
{
    TempTree t;
    // Only protected folders: the first counted entry already finds more skipped items than files.
    t.file("Library/Mail/inbox", "mail").file("Library/Safari/h", "s");
    {
        // When the scan leaves Library it has counted no files and skipped two folders, and the
        // clock says 11 seconds have passed. The rule then fails the scan, and the error replaces
        // both the progress record and the tree.
        JumpingClock clock;
        const auto updates = scanAll(t.path("Library"), {.hasFullDiskAccess = false}, clock);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(std::get<ScanError>(updates[0]), (ScanError{"Full Disk Access required", true}));
    }
    {
        testsupport::FakeClock frozen; // never past the grace period
        EXPECT_TRUE(scanTree(t.path("Library"), {.hasFullDiskAccess = false}, frozen).tree);
    }
    {
        // With access granted, the same late clock must not fail the scan, because the rule
        // applies only to scans without it.
        JumpingClock clock;
        EXPECT_TRUE(scanTree(t.path("Library"), {.hasFullDiskAccess = true}, clock).tree);
    }
}

// Before 10 seconds there is no verdict. After that a scan fails when it has fewer than 100 files
// and these are less than half the skipped items: 40 of 100 fails and 50 of 100 does not. With 99
// against 199 half is 99.5, so halving in whole numbers would give the wrong answer. With nothing
// skipped, even zero files pass.
TEST(FullDiskAccessRule, JudgesFilesAgainstSkippedItems)
{
    using namespace std::chrono_literals;
    using ScanEntryRules::FullDiskAccessVerdict;
    struct Case {
        std::chrono::steady_clock::duration elapsed;
        std::int64_t files;
        std::int64_t skipped;
        FullDiskAccessVerdict verdict;
    };
    const Case cases[] = {
        {9s, 0, 1000, FullDiskAccessVerdict::notYet},  {10s, 40, 100, FullDiskAccessVerdict::fail},
        {10s, 50, 100, FullDiskAccessVerdict::decided}, {11s, 99, 199, FullDiskAccessVerdict::fail},
        {11s, 100, 100000, FullDiskAccessVerdict::decided}, {60s, 0, 0, FullDiskAccessVerdict::decided},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanEntryRules::judgeFullDiskAccess(c.elapsed, c.files, c.skipped), c.verdict)
            << c.files << " files, " << c.skipped << " skipped";
    }
}

TEST(SequentialScan, AnotherMountInsideTheTreeIsAFolderOfItsOwnEntrySize)
{
    TempTree t;
    t.dir("mnt").file("mnt-neighbour", "n");
    if (::mount("vostrand-test", t.path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    // Gives the mounted volume some content, so that a folder without children shows the scan
    // stayed out of it and not that it was empty.
    std::FILE* f = std::fopen(t.path("mnt/inside").c_str(), "w");
    std::fputs("content on another volume", f);
    std::fclose(f);
    const Scanned s = scanTree(t.root());
    // Measured while the volume is still mounted, since afterwards the same path is the plain
    // folder underneath, whose size can differ. The unmount comes before the first assertion,
    // because a failed one returns at once and would leave the mount behind.
    const std::uint64_t mountSize = entrySize(t.path("mnt"));
    ::umount2(t.path("mnt").c_str(), MNT_DETACH);
    ASSERT_TRUE(s.tree);
    const FileNode* mnt = child(s.tree->root(), "mnt");
    ASSERT_TRUE(mnt);
    EXPECT_TRUE(mnt->isDirectory());
    EXPECT_TRUE(mnt->children().empty());
    EXPECT_EQ(mnt->size(), mountSize);
}

// A bind mount shows the same device and inode as the folder it mirrors, so comparing devices
// cannot tell it from an ordinary folder. It has to be recognised as an ancestor already on the
// path. Unlike another volume it does not appear in the tree at all, and entering it would count
// sub/file a second time.
TEST(SequentialScan, BindMountOfAnAncestorIsADirectoryCycleAndLeftOut)
{
    TempTree t;
    t.file("sub/file", "abc").dir("sub/loop");
    if (::mount(t.root().c_str(), t.path("sub/loop").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    const Scanned s = scanTree(t.root());
    ::umount2(t.path("sub/loop").c_str(), MNT_DETACH);
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    const FileNode* sub = child(s.tree->root(), "sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(child(*sub, "loop"), nullptr);
    EXPECT_EQ(s.tree->root().fileCount(), 1);
}
