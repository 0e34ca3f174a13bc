/*
 * Runs SubtreeWalker over real temporary trees and checks both the events it reports and the tree
 * it leaves in a FileTreeBuilder. Most tests set up a builder, a listener and a walker, walk once,
 * and then move the builder into finish() to look at the nodes, so anything asked of the builder
 * itself has to come before that. The listeners are also the controls: their counters, hooks and
 * answers decide when a walk is cancelled, when the disk changes under it and when it gives
 * folders away. Two tests go through a whole scan instead, and one feeds hand-made directory
 * records to the listing check.
 */
#include "Vostrand/filetree/HeadlessReport.h"
#include "Vostrand/filetree/SubtreeWalker.h"
#include "filetree/ScanTestSupport.h"
#include "filetree/TreeInvariants.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrand;
using namespace scantest;
using testsupport::TempTree;

namespace {

// Counts every event; an optional hook runs when a folder node is made.
class RecordingListener final : public WalkListener {
public:
    void rootEntered(const WalkEntry&) override { ++events; }
    bool folderEntered(const WalkEntry& folder) override
    {
        ++events;
        if (onFolder)
            onFolder(folder);
        return true;
    }
    bool fileFound(const WalkEntry&, std::uint64_t) override { return ++events, true; }
    void packageFound(const WalkEntry&, std::uint64_t) override { ++events; }
    void packageBytes(std::uint64_t) override { ++events; }
    bool folderDone(const WalkEntry&, std::uint64_t, bool) override { return ++events, true; }
    // Counted apart from events, so a skipped item does not move the counter that the cancellation
    // test stops on.
    void itemSkipped() override { ++skipped; }

    int events = 0;
    int skipped = 0;
    // Runs inside folderEntered, when the parent's listing has named the folder but its own
    // content is still unread, so a test can change the disk at that moment. Empty unless a test
    // sets it.
    std::function<void(const WalkEntry&)> onFolder;
};

// Wants work from the given ask on (1 = before the first folder is entered) and takes what the walk offers, checking
// that each offered folder opens through the offered descriptor as the folder listed.
class HandingOffListener final : public WalkListener {
public:
    // fromAsk is the number of the first call to wantsWork that is answered with the given
    // sharing; calls before it are answered with none.
    HandingOffListener(Sharing sharing, int fromAsk)
        : m_sharing(sharing)
        , m_fromAsk(fromAsk)
    {
    }
    void rootEntered(const WalkEntry&) override {}
    bool folderEntered(const WalkEntry&) override { return true; }
    // Stores its own copy of the path, so the record outlives the callback and the walker.
    bool fileFound(const WalkEntry& file, std::uint64_t) override { return walkedFiles.emplace_back(file.path), true; }
    void packageFound(const WalkEntry&, std::uint64_t) override {}
    void packageBytes(std::uint64_t) override {}
    bool folderDone(const WalkEntry&, std::uint64_t, bool) override { return true; }
    void itemSkipped() override {}
    // Every ask counts, also one answered with none, and from the threshold on the answer stays
    // the same: with m_fromAsk 2, the asks 1, 2 and 3 get none, m_sharing and m_sharing.
    Sharing wantsWork() override { return ++m_asks >= m_fromAsk ? m_sharing : Sharing::none; }
    std::uint64_t largeFolderEntrySize() const override { return large; }
    // Accepts every offer but walks none of the folders, so a given folder stays empty in the tree
    // and its files are missing from walkedFiles. handedOff grows by one per folder, while the
    // other three records grow by one per offer, so their sizes differ when an offer holds several
    // folders.
    bool handOff(const FolderHandOff& offer) override
    {
        for (const FolderHandOff::Folder& f : offer.folders) {
            // The open needs a null-terminated name, which the owned string provides.
            const std::string name(f.name);
            const int fd = SubtreeWalker::openChecked(offer.parentFd, name.c_str(), f.identity.device, f.identity.inode);
            EXPECT_GE(fd, 0) << name;
            // A failed open has already been reported by the line above; the guard only keeps its
            // negative result away from close.
            if (fd >= 0)
                ::close(fd);
            handedOff.push_back(std::string(offer.parentPath) + "/" + name);
        }
        // The number of files seen before this offer tells a test whether the offer came before,
        // during or after a folder's listing.
        filesWhenHandedOff.push_back(walkedFiles.size());
        unasked.push_back(offer.unasked);
        // Counts the links from the innermost ancestor outward. A depth of 1 means that the
        // offered folders lie directly in the root of the walk.
        std::size_t depth = 0;
        for (FolderChainPtr c = offer.ancestry(); c; c = c->outer)
            ++depth;
        ancestryDepths.push_back(depth);
        return true;
    }

    std::vector<std::string> walkedFiles;
    std::vector<std::string> handedOff;
    std::vector<std::size_t> ancestryDepths;
    std::vector<std::size_t> filesWhenHandedOff;
    std::vector<bool> unasked;
    std::uint64_t large = 0;

private:
    Sharing m_sharing;
    int m_fromAsk;
    int m_asks = 0;
};

SubtreeWalker::Options defaults()
{
    // Returned by value, so a test can change its own copy, as the swap test does when it sets
    // beforeEntering.
    return {{.showHidden = false, .hasFullDiskAccess = true}, SubtreeWalker::RootLink::follow};
}


} // namespace

TEST(SubtreeWalker, CancellationStopsBeforeTheNextEntry)
{
    TempTree t;
    for (int i = 0; i < 50; ++i)
        t.file("d/f" + std::to_string(i));
    FileTreeBuilder builder(t.root(), "root", 0);
    RecordingListener listener;
    // The cancel callback reads the listener's own counter, so no second thread is needed: it
    // turns true with the fifth event. With 50 files waiting, a walk that checked less often than
    // before each entry would end with a count above 5.
    SubtreeWalker walker(builder, listener, [&] { return listener.events >= 5; }, defaults());
    EXPECT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::cancelled);
    EXPECT_EQ(listener.events, 5);
}

TEST(SubtreeWalker, FolderThatVanishesBeforeItIsReadIsSkippedWithSizeZero)
{
    TempTree t;
    t.file("victim/a", "aaaa").file("keep/b", "bb");
    FileTreeBuilder builder(t.root(), "root", 0);
    RecordingListener listener;
    // The folder is removed after its node was made and before it is read. Doing it before the
    // walk would only leave it out of the listing, which is a different case.
    listener.onFolder = [&](const WalkEntry& folder) {
        if (folder.name == "victim")
            testsupport::removeTree(std::string(folder.path));
    };
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
    const FileTreePtr tree = std::move(builder).finish();
    expectTreeInvariants(*tree);
    // The node outlives the folder it was made for: it stays in the tree with size 0 and no
    // children, and the loss shows as one skipped item. The count for keep proves that the walk
    // went on to the other folder.
    const FileNode* victim = child(tree->root(), "victim");
    ASSERT_TRUE(victim);
    EXPECT_EQ(victim->size(), 0u);
    EXPECT_TRUE(victim->children().empty());
    EXPECT_EQ(listener.skipped, 1);
    EXPECT_EQ(child(tree->root(), "keep")->fileCount(), 1);
}

TEST(SubtreeWalker, AFolderSwappedBetweenListingAndEnteringIsUnreadableOneMovedAndBackIsEntered)
{
    struct Case {
        const char* what;
        bool swapped; // another folder takes the name; else the same folder leaves and comes back
    };
    for (const Case c : {Case{"swapped for another folder", true}, Case{"moved away and back", false}}) {
        TempTree t;
        t.file("victim/own.txt", "own").file("impostor/evil.txt", "evil!").file("keep/b", "bb");
        SubtreeWalker::Options options = defaults();
        // The hook gets the path of each folder about to be entered, so the filter limits the
        // renames to victim; a second run would find the names already changed.
        options.beforeEntering = [&](std::string_view path, const std::function<bool()>&) {
            if (path != t.path("victim"))
                return;
            // The real victim steps aside first, then either impostor or the same folder takes the
            // free name. The path is identical in both cases, so only the identity of the folder,
            // not its name, can tell the walk which one it is about to enter.
            ASSERT_EQ(::rename(t.path("victim").c_str(), t.path("moved").c_str()), 0);
            const std::string back = c.swapped ? t.path("impostor") : t.path("moved");
            ASSERT_EQ(::rename(back.c_str(), t.path("victim").c_str()), 0);
        };
        FileTreeBuilder builder(t.root(), "root", 0);
        RecordingListener listener;
        SubtreeWalker walker(builder, listener, [] { return false; }, options);
        ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished) << c.what;
        const FileTreePtr tree = std::move(builder).finish();
        expectTreeInvariants(*tree);
        const FileNode* victim = child(tree->root(), "victim");
        ASSERT_TRUE(victim) << c.what;
        if (c.swapped) {
            EXPECT_FALSE(child(*victim, "evil.txt")) << c.what << ": the walk entered a folder it never listed";
            EXPECT_EQ(victim->size(), 0u) << c.what;
            EXPECT_EQ(listener.skipped, 1) << c.what;
        } else {
            // The same folder is back under its name, so the moves in between must not cost it its
            // content or count as a skip.
            EXPECT_TRUE(child(*victim, "own.txt")) << c.what;
            EXPECT_EQ(listener.skipped, 0) << c.what;
        }
        EXPECT_EQ(child(tree->root(), "keep")->fileCount(), 1) << c.what;
    }
}

namespace {

// getdents64 records as the kernel lays them out: 8-byte aligned, each with its length.
std::vector<char> listingOf(const std::vector<std::pair<ino_t, std::string>>& entries)
{
    std::vector<char> bytes;
    for (const auto& [inode, name] : entries) {
        // The 1 is the name's terminating null, and adding 7 before dividing rounds up to a
        // multiple of 8. With d_name at offset 19, "." needs 21 bytes and gets 24, and ".hidden"
        // needs 27 and gets 32.
        const std::size_t length = (offsetof(struct dirent64, d_name) + name.size() + 1 + 7) / 8 * 8;
        const std::size_t at = bytes.size();
        // Resizing may move the buffer, so the record's address is computed afterwards from the
        // saved offset; a pointer taken earlier could dangle. The zero fill also covers the
        // padding.
        bytes.resize(at + length, '\0');
        auto* entry = reinterpret_cast<struct dirent64*>(bytes.data() + at);
        entry->d_ino = inode;
        entry->d_reclen = static_cast<unsigned short>(length);
        // Every record claims to be a folder, so the cases differ only in names, inodes, order and
        // length.
        entry->d_type = DT_DIR;
        std::memcpy(entry->d_name, name.c_str(), name.size() + 1);
    }
    return bytes;
}

} // namespace

TEST(SubtreeWalker, AListingConfirmsItsFolderOnlyWhenDotAndDotDotNameItAndItsParent)
{
    // The values are arbitrary, but they must differ from each other and from the 8, 98 and 99
    // used below, or a wrong entry could pass for a right one.
    constexpr ino_t self = 41;
    constexpr ino_t parent = 7;
    struct Case {
        const char* what;
        std::vector<std::pair<ino_t, std::string>> entries;
        std::size_t cut; // bytes left off the end
        bool confirmed;
    };
    // The two dot entries may stand anywhere in the listing, but both must be there with the right
    // inode. The "..." entry checks that names are compared whole and not by their first
    // characters.
    const Case cases[] = {
        {"dots first", {{self, "."}, {parent, ".."}, {99, "a"}}, 0, true},
        {"dots after other entries", {{99, "a"}, {parent, ".."}, {98, ".hidden"}, {self, "."}}, 0, true},
        {"another folder's dot", {{8, "."}, {parent, ".."}}, 0, false},
        {"another parent (a mount root names itself)", {{self, "."}, {self, ".."}}, 0, false},
        {"no dot-dot", {{self, "."}, {99, "a"}}, 0, false},
        {"no dots at all", {{99, "a"}, {98, "..."}}, 0, false},
        {"nothing listed", {}, 0, false},
        {"dot-dot cut off the end of the buffer", {{self, "."}, {parent, ".."}}, 4, false},
    };
    for (const Case& c : cases) {
        const std::vector<char> listing = listingOf(c.entries);
        // In the cut case both records take 24 bytes, so 44 of 48 are passed on and the last
        // record claims more than is left; it must not count, although its name lies within the
        // bytes given. With nothing listed the length is 0, and data() may be null.
        EXPECT_EQ(SubtreeWalker::listsItselfUnder(listing.data(), listing.size() - c.cut, self, parent), c.confirmed)
            << c.what;
    }
}

TEST(SubtreeWalker, PackageRootFoldsEverythingIntoItsNode)
{
    TempTree t;
    t.file("Suite.app/a", std::string(10, 'a')).file("Suite.app/deep/b", std::string(20, 'b'));
    FileTreeBuilder builder(t.root(), "root", 0);
    // The package has a node before the walk starts, and the walk gets that node in place of
    // kRoot. The 10 bytes at the top and the 20 one folder down both land in it, which makes the
    // 30 checked below.
    const auto package = builder.addFile(FileTreeBuilder::kRoot, "Suite.app", 0);
    RecordingListener listener;
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.path("Suite.app"), package), SubtreeWalker::Outcome::finished);
    EXPECT_EQ(builder.ownSize(package), 30u);
}

TEST(SubtreeWalker, TenThousandLevelsNeedNoRecursionAndFewDescriptors)
{
    TempTree t(manyFoldersBase());
    // Declared after the TempTree and so destroyed before it: the chain takes its own levels away
    // through descriptors, and the temporary root is then removed without them.
    DeepChain chain(t.root(), 10'000);
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    EXPECT_EQ(s.tree->root().directoryCount(), 10'000);
    // One more than the directory count, because the root is a node but does not count itself as a
    // directory.
    EXPECT_EQ(s.tree->nodeCount(), 10'001u);
    EXPECT_EQ(s.tree->nodes().back().depth(), 10'000);
    HeadlessReport::Settings settings;
    // Deeper than the tree, so the report cuts nothing off and each of the 10,001 nodes appears as
    // one object with a name.
    settings.depth = 20'000;
    const std::string json = HeadlessReport::json(*s.tree, settings);
    std::size_t objects = 0;
    for (auto at = json.find("\"name\""); at != std::string::npos; at = json.find("\"name\"", at + 1))
        ++objects;
    EXPECT_EQ(objects, 10'001u);
    settings.depth = 2'000; // the text indents each level, so its size grows with the square of the depth
    const std::string text = HeadlessReport::text(*s.tree, settings);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2'000 + 11);
}

TEST(SubtreeWalker, WideAndDeepTreesReopenClosedFolders)
{
    // Each level holds the next level and five empty siblings, deeper than the descriptor bound, so some
    // folders are closed while their siblings still wait and are reopened later.
    TempTree t;
    // Tied to the walker's own bound, so the tree stays deeper than the number of folders it may
    // keep open even if that constant changes.
    const int levels = static_cast<int>(SubtreeWalker::kMaxOpenFolders) * 2;
    std::string path;
    for (int level = 0; level < levels; ++level) {
        for (int sibling = 0; sibling < 5; ++sibling)
            t.dir(path + "s" + std::to_string(sibling));
        // The trailing slash stays in path so that names can be appended: the first level makes s0
        // to s4 and n, the second n/s0 to n/s4 and n/n. Only the name passed to dir loses the
        // slash.
        path += "n/";
        t.dir(path.substr(0, path.size() - 1));
    }
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    // Six folders per level: the five siblings and the one that leads further down.
    EXPECT_EQ(s.tree->root().directoryCount(), levels * 6);
    EXPECT_EQ(s.progress.skippedItems, 0);
}

TEST(SubtreeWalker, HandsOffTheOutermostSubfoldersLeftAndKeepsTheOneItEnters)
{
    // Asked first inside the first top folder entered: the other top folder, still waiting in the root's list, is
    // given rather than anything inside the folder being walked.
    TempTree t;
    t.file("a/in/x", "1").file("a/y", "2").file("b/in/x", "3").file("b/y", "4");
    FileTreeBuilder builder(t.root(), "root", 0);
    // The first ask comes before any folder is entered and gets none; the second comes inside the
    // first folder entered, when one top folder is left. Half of one still gives that one.
    HandingOffListener listener(WalkListener::Sharing::half, 2);
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
    ASSERT_EQ(listener.handedOff.size(), 1u);
    const std::string given = listener.handedOff[0];
    // The order of a listing is up to the file system, so either folder may be the one given. The
    // other is derived from it, and the files are sorted before comparing for the same reason.
    const std::string kept = given == t.path("a") ? t.path("b") : t.path("a");
    EXPECT_TRUE(given == t.path("a") || given == t.path("b")) << given;
    EXPECT_EQ(listener.ancestryDepths, std::vector<std::size_t>{1}); // the root only
    std::vector<std::string> files = listener.walkedFiles;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{kept + "/in/x", kept + "/y"}));
    // The given folder is in the tree as listed, empty, for whoever walks it to fill.
    const FileTreePtr tree = std::move(builder).finish();
    const FileNode* node = child(tree->root(), given.substr(given.rfind('/') + 1));
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->isDirectory());
    EXPECT_TRUE(node->children().empty());
}

TEST(SubtreeWalker, HandsOffHalfOfWhatIsLeftOrEveryOrdinarySubfolder)
{
    struct Case {
        WalkListener::Sharing sharing;
        std::size_t handedOff;
    };
    // Half of ten, asked before each folder is entered: 5 given, one entered, 2 of the 4 left given, one entered,
    // and of the last two the walk keeps the one it enters, then the last one.
    for (const Case c : {Case{WalkListener::Sharing::half, 7}, Case{WalkListener::Sharing::all, 10}}) {
        TempTree t;
        for (int i = 0; i < 10; ++i)
            t.file(numbered("d", i) + "/f", "x");
        FileTreeBuilder builder(t.root(), "root", 0);
        HandingOffListener listener(c.sharing, 1);
        SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
        ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
        EXPECT_EQ(listener.handedOff.size(), c.handedOff);
        // Each folder holds one file, so the files walked here count the folders kept: 3 when 7
        // are given, 0 when all 10 are.
        EXPECT_EQ(listener.walkedFiles.size(), 10 - c.handedOff);
        const FileTreePtr tree = std::move(builder).finish();
        // Giving a folder away does not take its node out of this tree, so the count stays at 10
        // in both cases.
        EXPECT_EQ(tree->root().directoryCount(), 10);
        for (const std::string& path : listener.handedOff)
            EXPECT_TRUE(child(tree->root(), path.substr(path.rfind('/') + 1))->children().empty()) << path;
    }
}

TEST(SubtreeWalker, NeverHandsOffAPackageOrWhatIsInsideIt)
{
    TempTree t;
    t.file("Tool.app/inside/more", "yy").file("Tool.app/top", "z");
    // Each call has its own builder and listener over the same files, so the two sizes can be
    // compared and only the sharing differs.
    const auto walkWith = [&](WalkListener::Sharing sharing, std::vector<std::string>& handedOff) {
        FileTreeBuilder builder(t.root(), "root", 0);
        HandingOffListener listener(sharing, 1);
        SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
        EXPECT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
        handedOff = listener.handedOff;
        return std::move(builder).finish()->root().size();
    };
    std::vector<std::string> none;
    std::vector<std::string> given;
    // Equal sizes show that a demand for all folders does not cost the package any of its bytes.
    EXPECT_EQ(walkWith(WalkListener::Sharing::all, given), walkWith(WalkListener::Sharing::none, none));
    EXPECT_TRUE(given.empty());
}

TEST(SubtreeWalker, ALongListingHandsOffWhatWaitsInTheFoldersAboveIt)
{
    // Three folders of 600 files, work wanted from the first ask inside the first one's listing on: the other two,
    // waiting in the root's list, are given while that listing goes on (half of what is left each time), not once
    // it is over.
    TempTree t;
    for (const char* folder : {"a", "b", "c"}) {
        for (int i = 0; i < 600; ++i)
            t.file(std::string(folder) + numbered("/f", i), "x");
    }
    FileTreeBuilder builder(t.root(), "root", 0);
    HandingOffListener listener(WalkListener::Sharing::half, 2);
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
    // Half of two is one, and half of the one left is still one: the folder being walked is no
    // longer in the list, so nothing has to be held back. That makes two offers of one folder
    // each.
    EXPECT_EQ(listener.handedOff.size(), 2u);
    ASSERT_EQ(listener.filesWhenHandedOff.size(), 2u);
    // A count of 0 would mean an offer made before the first file was seen, and 600 an offer made
    // only after the whole folder was listed.
    for (const std::size_t files : listener.filesWhenHandedOff) {
        EXPECT_GT(files, 0u);
        EXPECT_LT(files, 600u);
    }
    EXPECT_EQ(listener.walkedFiles.size(), 600u);
}

TEST(SubtreeWalker, LargeSubfoldersAreGivenOneByOneAsSoonAsListedButOneIsKept)
{
    // Every folder counts as large here; nobody asks for work. The package is never given.
    TempTree t;
    for (int i = 0; i < 4; ++i)
        t.file(numbered("d", i) + "/f", "x");
    t.file("Tool.app/inside", "yy");
    FileTreeBuilder builder(t.root(), "root", 0);
    // Each ask is answered with none, so an offer can come only from the size threshold set on the
    // next line.
    HandingOffListener listener(WalkListener::Sharing::none, 1);
    listener.large = 1;
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
    // Four ordinary folders less the one kept. The three entries in unasked show that they came in
    // three separate offers, not together.
    ASSERT_EQ(listener.handedOff.size(), 3u);
    EXPECT_EQ(listener.unasked, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(listener.filesWhenHandedOff, (std::vector<std::size_t>{0, 0, 0})); // before anything was entered
    for (const std::string& path : listener.handedOff)
        EXPECT_EQ(path.find(".app"), std::string::npos) << path;
    EXPECT_EQ(listener.walkedFiles.size(), 1u); // the folder kept, walked here
    const FileTreePtr tree = std::move(builder).finish();
    // The three given folders and the one kept; the package is not counted as a directory.
    EXPECT_EQ(tree->root().directoryCount(), 4);
    EXPECT_GE(child(tree->root(), "Tool.app")->size(), 2u); // folded by this walk
}
