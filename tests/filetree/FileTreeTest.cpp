/*
 * Checks that file trees come out of their builders with the right totals, order, paths and memory
 * behaviour, and that file names map to categories. A builder takes entries by parent reference,
 * is consumed by finish or finishJoined, and yields an immutable-looking array of nodes that the
 * tests read. Larger cases build the same content in several ways (grafted by copying, joined from
 * detached pieces, in arenas, on several threads, in another order of adding) and compare a
 * printout of every node with that of a simpler build. Arenas and builders have scoped lifetimes,
 * and some tests depend on which of them ends first.
 */
#include "Vostrand/filetree/FileCategory.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Platform/LateRelease.h"
#include "filetree/RecordTree.h"
#include "filetree/ScanTestSupport.h"
#include "filetree/TreeInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace vostrand;

TEST(FileTreeBuilder, ComputesTotalsSortsStablyAndBuildsPaths)
{
    // The last argument is the entry's own size, here 10 for the root itself; finish adds what
    // lies below to it.
    FileTreeBuilder b("/data/root", "root", 10);
    const auto docs = b.addDirectory(FileTreeBuilder::kRoot, "docs", 4);
    b.addFile(docs, "a.txt", 100);
    b.addFile(docs, "b.txt", 300);
    b.addFile(docs, "c.txt", 100);
    // A package is a single file node whose contents are only added as bytes: 4 + 50 = 54. It
    // counts as one file and has no children in the tree.
    const auto pkg = b.addFile(FileTreeBuilder::kRoot, "Tool.app", 4);
    b.addBytes(pkg, 50);
    const auto empty = b.addDirectory(FileTreeBuilder::kRoot, "empty", 4);
    (void)empty;
    auto tree = std::move(b).finish();

    const FileNode& root = tree->root();
    EXPECT_TRUE(root.isRoot());
    EXPECT_EQ(root.parent(), nullptr);
    // Own 10, docs 4 + 500, Tool.app 54 and empty 4 make 572. The file count of 4 includes the
    // package, and the directory count of 2 leaves out the root itself.
    EXPECT_EQ(root.size(), 10u + 4 + 500 + 54 + 4);
    EXPECT_EQ(root.fileCount(), 4);
    EXPECT_EQ(root.directoryCount(), 2);
    EXPECT_EQ(childNames(root), (std::vector<std::string>{"docs", "Tool.app", "empty"}));
    const FileNode& docsNode = root.children()[0];
    // Larger sizes come first. a.txt and c.txt both have 100 and keep the order they were added
    // in.
    EXPECT_EQ(childNames(docsNode), (std::vector<std::string>{"b.txt", "a.txt", "c.txt"}));
    EXPECT_EQ(docsNode.children()[1].path(), "/data/root/docs/a.txt");
    EXPECT_EQ(docsNode.children()[1].depth(), 2);
    EXPECT_EQ(root.path(), "/data/root");
    EXPECT_EQ(root.name(), "root");
    expectTreeInvariants(*tree);
}

TEST(FileTreeBuilder, PathsUnderTheFileSystemRootHaveOneSlash)
{
    // The root's display name differs from its path here, so the expected "/usr/x" also shows that
    // paths are made from the root path and not from the root's name.
    FileTreeBuilder b("/", "System Disk", 0);
    const auto usr = b.addDirectory(FileTreeBuilder::kRoot, "usr", 0);
    b.addFile(usr, "x", 1);
    auto tree = std::move(b).finish();
    EXPECT_EQ(tree->root().children()[0].children()[0].path(), "/usr/x");
}

TEST(FileTreeBuilder, JoinedSubtreesKeepTheirReservedPositionWhateverTheJoinOrder)
{
    // Every child of the root ends up with size 10, so size cannot decide the order and only the
    // position of each slot or file among its siblings does.
    FileTreeBuilder b("/r", "r", 0);
    const auto first = b.reserve(FileTreeBuilder::kRoot);
    b.addFile(FileTreeBuilder::kRoot, "same-size-file", 10);
    const auto second = b.reserve(FileTreeBuilder::kRoot);
    const auto never = b.reserve(FileTreeBuilder::kRoot);
    (void)never;

    FileTreeBuilder s2("/r/two", "two", 0);
    s2.addFile(FileTreeBuilder::kRoot, "inner2", 10);
    FileTreeBuilder s1("/r/one", "one", 0);
    const auto deep = s1.addDirectory(FileTreeBuilder::kRoot, "deep", 0);
    s1.addFile(deep, "inner1", 10);
    std::vector<FileTreeBuilder::Join> joins;
    // A join names the piece it goes into (0 is the builder that finishes), the node there, and
    // the detached subtree. The second slot is joined first on purpose; "one" must still come out
    // ahead.
    joins.push_back({0, second, std::move(s2).detach()});
    joins.push_back({0, first, std::move(s1).detach()});
    auto tree = std::move(b).finishJoined(joins);

    // The slot that was never filled leaves no node behind. Each filled slot takes the name of the
    // subtree's root, and that root counts as a directory: one, two and deep make 3.
    EXPECT_EQ(childNames(tree->root()), (std::vector<std::string>{"one", "same-size-file", "two"}));
    EXPECT_EQ(tree->root().children()[0].children()[0].children()[0].path(), "/r/one/deep/inner1");
    EXPECT_EQ(tree->root().fileCount(), 3);
    EXPECT_EQ(tree->root().directoryCount(), 3);
    expectTreeInvariants(*tree);
}

TEST(FileTreeBuilder, AsGivenTotalsAndZeroDepthForCachedTrees)
{
    FileTreeBuilder b("/c", "c", 0);
    // setTotals takes size, file count and directory count. The numbers do not add up (999 above
    // 500 above 400), so a tree that recomputed them could not pass the checks below.
    b.setTotals(FileTreeBuilder::kRoot, 999, 1, 1);
    const auto d = b.addDirectory(FileTreeBuilder::kRoot, "d", 0);
    b.setTotals(d, 500, 1, 0);
    const auto f = b.addFile(d, "f", 0);
    b.setTotals(f, 400, 0, 0);
    auto tree = std::move(b).finish(FileTreeBuilder::Totals::asGiven, FileTreeBuilder::Depth::zero);
    EXPECT_EQ(tree->root().size(), 999u);
    EXPECT_EQ(tree->root().children()[0].size(), 500u);
    // The file lies two levels below the root, so a depth counted from the root would be 2.
    EXPECT_EQ(tree->root().children()[0].children()[0].depth(), 0);
}

// Each folder is the only child of the one before it. A pass that called itself once per level
// would need 10,000 nested calls, both while finishing the tree and while destroying it.
TEST(FileTreeBuilder, TenThousandLevelChainNeedsNoRecursion)
{
    FileTreeBuilder b("/deep", "deep", 1);
    FileTreeBuilder::Ref parent = FileTreeBuilder::kRoot;
    for (int i = 0; i < 10000; ++i)
        parent = b.addDirectory(parent, "d", 1);
    b.addFile(parent, "leaf", 7);
    auto tree = std::move(b).finish();
    // The root and 10,000 folders of size 1 make 10,001, plus 7 for the leaf. The deepest node is
    // also the last in the node array.
    EXPECT_EQ(tree->root().size(), 10001u + 7);
    EXPECT_EQ(tree->root().directoryCount(), 10000);
    const FileNode& leaf = tree->nodes().back();
    EXPECT_EQ(leaf.name(), "leaf");
    EXPECT_EQ(leaf.depth(), 10001);
    // "/deep" has 5 characters, each of the 10,000 folders adds "/d", and "/leaf" adds 5: 20,010
    // in all.
    EXPECT_EQ(leaf.path().size(), std::string("/deep").size() + 10000 * 2 + 5);
    tree.reset(); // destruction is flat too
}

// Whoever drops a large tree last (the GUI thread, when a script value went last) must not unmap it there.
TEST(FileTree, ALargeTreeIsUnmappedOffTheThreadThatDropsIt)
{
    // mincore fails for a page that is not mapped, which lets the test ask about an address
    // without touching it. It wants a page-aligned address, hence the mask that rounds down to the
    // start of the page.
    auto pageMapped = [](const void* at) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        unsigned char residency = 0;
        return ::mincore(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1)), page,
                         &residency) == 0;
    };
    FileTreeBuilder b("/wide", "wide", 0);
    for (int i = 0; i < 20000; ++i)
        b.addFile(FileTreeBuilder::kRoot, std::to_string(i), 1);
    FileTreePtr tree = std::move(b).finish();
    // Kept only as an address: once the tree is dropped it may be passed to pageMapped but no
    // longer dereferenced.
    const FileNode* lastNode = &tree->nodes().back();
    ASSERT_TRUE(pageMapped(lastNode));

    // The release thread is kept busy, so a release made there cannot have happened yet.
    std::promise<void> gate;
    // share() turns the move-only future into a copyable one, so the closure holding it can be
    // copied too. The task blocks until the gate opens, and whatever is queued behind it has to
    // wait.
    platform::releaseLater([opened = gate.get_future().share()] { opened.wait(); });
    tree.reset();
    EXPECT_TRUE(pageMapped(lastNode)) << "the dropping thread unmapped the tree itself";
    // The gate must open before the wait below, which would otherwise wait for a task that cannot
    // end.
    gate.set_value();
    platform::waitForLateReleases();
    EXPECT_FALSE(pageMapped(lastNode));
}

// Both trees have the same path and content, so nothing but the id can tell their nodes apart. A
// foreign id resolves to nullptr and not to the node in the same place of the other tree.
TEST(FileTree, IdsAreUniqueAcrossTreesAndResolveOnlyInTheirOwnTree)
{
    auto make = [] {
        FileTreeBuilder b("/same", "same", 0);
        b.addFile(FileTreeBuilder::kRoot, "f", 1);
        return std::move(b).finish();
    };
    auto a = make();
    auto b = make();
    EXPECT_NE(a->root().id(), b->root().id());
    EXPECT_EQ(a->node(a->root().children()[0].id()), &a->root().children()[0]);
    EXPECT_EQ(b->node(a->root().id()), nullptr);
}

TEST(FileTree, FractionOfParentAndOutlineChildren)
{
    FileTreeBuilder b("/f", "f", 0);
    const auto empty = b.addDirectory(FileTreeBuilder::kRoot, "empty", 0);
    b.addFile(empty, "zero", 0);
    b.addFile(FileTreeBuilder::kRoot, "quarter", 25);
    b.addFile(FileTreeBuilder::kRoot, "rest", 75);
    b.addDirectory(FileTreeBuilder::kRoot, "hollow", 0);
    auto tree = std::move(b).finish();
    const FileNode& root = tree->root();
    EXPECT_DOUBLE_EQ(root.fractionOfParent(), 1.0);
    // Sorted by size the children are rest (75), quarter (25), then empty and hollow, both 0 and
    // in the order they were added. Index 1 is therefore quarter, with 25 of 100.
    EXPECT_DOUBLE_EQ(root.children()[1].fractionOfParent(), 0.25);
    const FileNode& emptyNode = root.children()[2];
    ASSERT_EQ(emptyNode.name(), "empty");
    EXPECT_DOUBLE_EQ(emptyNode.children()[0].fractionOfParent(), 1.0); // parent of size 0
    // What counts is whether a node has children, not its size: "empty" has size 0 but holds a
    // file, so it can be expanded, while "hollow" holds nothing.
    EXPECT_TRUE(emptyNode.outlineChildren().has_value());
    EXPECT_FALSE(root.children()[3].outlineChildren().has_value()); // empty folder
    EXPECT_FALSE(root.children()[0].outlineChildren().has_value()); // file
}

TEST(FileCategory, ExtensionTable)
{
    struct Case {
        std::string_view input;
        FileCategory expected;
    };
    // The extension lookup expects lower case, so "JPEG" finds nothing. Ignoring case is the job
    // of fileCategoryForName, which accepts "Photo.JPG" below.
    const Case cases[] = {
        {"jpeg", FileCategory::image},  {"JPEG", FileCategory::other},  {"", FileCategory::other},
        {"c", FileCategory::code},      {"h", FileCategory::code},      {"pkg", FileCategory::archive},
        {"key", FileCategory::document}, {"flac", FileCategory::sound}, {"plist", FileCategory::system},
        {"so", FileCategory::application}, {"mkv", FileCategory::video}, {"weird", FileCategory::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileCategoryFromExtension(c.input), c.expected) << c.input;

    EXPECT_EQ(fileCategoryForName("Photo.JPG"), FileCategory::image);
    // Only the part after the last dot decides here. A name without a dot gives other, but a
    // leading dot does not have that effect: ".gitignore" is code.
    EXPECT_EQ(fileCategoryForName("archive.tar.gz"), FileCategory::archive);
    EXPECT_EQ(fileCategoryForName("README"), FileCategory::other);
    EXPECT_EQ(fileCategoryForName(".gitignore"), FileCategory::code);
    EXPECT_EQ(fileCategoryForName("Makefile"), FileCategory::other);
}

namespace {

// Every field of every node, in layout order: two trees print the same only when they are laid out the same.
std::vector<std::string> layoutLines(const FileTree& tree)
{
    std::vector<std::string> lines;
    for (const FileNode& n : tree.nodes()) {
        lines.push_back(std::string(n.name()) + " " + std::to_string(n.size()) + " " + std::to_string(n.fileCount())
                        + " " + std::to_string(n.directoryCount()) + " d" + std::to_string(n.depth()) + " p"
                        + (n.parent() ? std::to_string(n.parent()->index()) : "-") + " c"
                        + std::to_string(n.children().empty() ? 0 : n.children().front().index()) + "+"
                        + std::to_string(n.children().size()));
    }
    return lines;
}

// A tree with levels wider than one slice of the threaded passes, many equal sizes (their order is the order they
// were added in), and subtrees for slots of the root and for a folder of an earlier subtree. Subtree `a` grows once
// more after `c` was made (in an arena, it then moves to arrays of its own). Made of FileTreeBuilders to be joined,
// or of RecordTrees to be grafted (the oracle).
template <typename Builder>
struct WideParts {
    Builder root{"/w", "w", 0};
    FileTreeBuilder::Ref slotA = 0;
    FileTreeBuilder::Ref slotB = 0;
    FileTreeBuilder::Ref later = 0; // of `a`: where `c` goes
    std::unique_ptr<Builder> a;
    std::unique_ptr<Builder> c;
    std::unique_ptr<Builder> d;
};

// Builder k (the root, a, c, d) is made in arena k when one is given.
template <typename Builder>
std::unique_ptr<WideParts<Builder>> wideParts(std::span<BuilderArena* const> arenas = {})
{
    // Holds the arena in force while a builder is made. Being an optional, it can be ended and
    // replaced between two builders.
    std::optional<BuilderArena::Use> in;
    const auto makeIn = [&](std::size_t k) {
        // The previous use ends before the next begins. With no arenas passed this does nothing,
        // so an arena the caller has put in use stays in force for all four builders.
        in.reset();
        if (k < arenas.size() && arenas[k])
            in.emplace(*arenas[k]);
    };
    makeIn(0);
    auto parts = std::make_unique<WideParts<Builder>>();
    Builder& b = parts->root;
    parts->slotA = b.reserve(FileTreeBuilder::kRoot);
    // Sizes repeat every seven files, from 0 to 600, which gives long runs of ties that only a
    // stable sort keeps in order.
    for (int i = 0; i < 9000; ++i)
        b.addFile(FileTreeBuilder::kRoot, "top" + std::to_string(i), std::uint64_t(i % 7) * 100);
    parts->slotB = b.reserve(FileTreeBuilder::kRoot);
    b.reserve(FileTreeBuilder::kRoot); // never filled

    makeIn(1);
    parts->a = std::make_unique<Builder>("/w/a", "a", 0);
    Builder& a = *parts->a;
    const auto inner = a.addDirectory(FileTreeBuilder::kRoot, "inner", 3);
    parts->later = a.addDirectory(FileTreeBuilder::kRoot, "later", 0);
    for (int i = 0; i < 6000; ++i) {
        const auto d = a.addDirectory(inner, scantest::numbered("d", i), 1);
        a.addFile(d, "f", std::uint64_t(i % 5));
        a.addFile(d, "g", std::uint64_t(i % 3));
    }
    makeIn(2);
    parts->c = std::make_unique<Builder>("/w/a/later", "later", 0);
    for (int i = 0; i < 5000; ++i)
        parts->c->addFile(FileTreeBuilder::kRoot, scantest::numbered("c", i), std::uint64_t(i % 4));
    // Added to `a` only now, after `c` was made and filled, so that `a` has to grow when another
    // builder may already have taken space behind it in the same arena.
    a.addFile(inner, "straggler", 2);
    makeIn(3);
    parts->d = std::make_unique<Builder>("/w/b", "b", 0);
    parts->d->addFile(FileTreeBuilder::kRoot, "only", 100);
    return parts;
}

// The oracle's tree: the wide parts grafted by copying, then laid out on `loop`'s threads.
FileTreePtr wideGraftedTree(ParallelLoop* loop)
{
    const auto parts = wideParts<RecordTree>();
    RecordTree& t = parts->root;
    // Worked out before grafting, because recordCount grows with it. A graft puts the subtree's
    // root into the slot and appends its other records, so reference r of `a` becomes count + r -
    // 1. `later` has reference 2, after the root and inner, and lands at count + 1. This holds
    // only while `a` is the first subtree grafted.
    const auto laterAt = static_cast<RecordTree::Ref>(t.recordCount() + parts->later - 1); // once `a` is grafted
    t.graft(parts->slotA, *parts->a);
    t.graft(parts->slotB, *parts->d);
    t.graft(laterAt, *parts->c);
    return t.finish(loop);
}

FileTreePtr wideJoinedTree(ParallelLoop* loop, FileNodeReservation* nodes = nullptr,
                           std::span<BuilderArena* const> arenas = {})
{
    const auto parts = wideParts<FileTreeBuilder>(arenas);
    std::vector<FileTreeBuilder::Join> joins;
    // The order matters: `into` counts the joins from 1, so `c` with 1 goes into `a`, which must
    // come before it in the list. `d` can stand anywhere, as it goes into the main builder.
    joins.push_back({0, parts->slotA, std::move(*parts->a).detach()});
    joins.push_back({0, parts->slotB, std::move(*parts->d).detach()});
    joins.push_back({1, parts->later, std::move(*parts->c).detach()});
    parts->a.reset(); // what the layout needs of a subtree outlives its builder
    return std::move(parts->root).finishJoined(joins, loop, nodes);
}

} // namespace

// Establishes that the oracle is right before other tests rely on it: its counts and order are
// checked on one thread, then 2 and 8 threads must give the same layout.
TEST(FileTreeBuilder, ThreadedLayoutGivesTheTreeOfOneThread)
{
    const FileTreePtr alone = wideGraftedTree(nullptr);
    expectTreeInvariants(*alone);
    const FileNode& root = alone->root();
    // 9000 files and the two filled slots; the third slot was never filled and is not a child.
    EXPECT_EQ(root.children().size(), 9000u + 2);
    EXPECT_EQ(root.fileCount(), 9000 + 12000 + 1 + 5000 + 1); // a: two files a folder and the straggler
    // a, then inner and later, the 6000 folders in inner, and b. The root of `c` takes the place
    // of later, so the two count once.
    EXPECT_EQ(root.directoryCount(), 1 + 2 + 6000 + 1);
    // Equal sizes keep the order they were added in: "top6" (600) comes before "top13" (600).
    const auto names = childNames(root);
    EXPECT_LT(std::find(names.begin(), names.end(), "top6"), std::find(names.begin(), names.end(), "top13"));
    const FileNode* later = nullptr;
    for (const FileNode& n : alone->nodes())
        later = n.name() == "later" ? &n : later;
    ASSERT_TRUE(later);
    EXPECT_EQ(later->path(), "/w/a/later");
    EXPECT_EQ(later->children().size(), 5000u);

    for (const int threads : {2, 8}) {
        ParallelLoop loop(threads);
        const FileTreePtr shared = wideGraftedTree(&loop);
        EXPECT_TRUE(layoutLines(*shared) == layoutLines(*alone)) << threads << " threads laid the tree out differently";
    }
}

TEST(FileTreeBuilder, JoinedPiecesGiveTheTreeOfGraftingThemWhereverTheirRecordsLive)
{
    const FileTreePtr grafted = wideGraftedTree(nullptr);
    const auto expected = layoutLines(*grafted);
    for (const bool inArena : {false, true}) {
        // Declared before its use, so the use ends first when the round is over. In the arena
        // rounds all four builders share this one arena, and it serves three trees in turn, one
        // for each thread count.
        BuilderArena arena;
        std::optional<BuilderArena::Use> use;
        if (inArena)
            use.emplace(arena);
        for (const int threads : {1, 2, 8}) {
            ParallelLoop loop(threads);
            const FileTreePtr joined = wideJoinedTree(&loop);
            expectTreeInvariants(*joined);
            EXPECT_TRUE(layoutLines(*joined) == expected) << "arena " << inArena << ", " << threads << " threads";
            EXPECT_EQ(joined->rootPath(), "/w");
        }
    }
}

TEST(FileTreeBuilder, ATreeKeepsTheNamesArenasSharingThemStoredAndOutlivesTheArenas)
{
    const auto expected = layoutLines(*wideGraftedTree(nullptr));
    struct Case {
        const char* what;
        // The order is that of wideParts: root, a, c, d. With {0, 1, -1, 2} `c` gets a null arena
        // and keeps its records in memory of its own.
        std::vector<int> arenaOf; // per builder: the arena it is made in, -1 none
    };
    const Case cases[] = {
        {"each piece in an arena of its own", {0, 1, 2, 0}},
        {"all in one arena (one piece leaves it to grow)", {0, 0, 0, 0}},
        {"one piece outside the arenas", {0, 1, -1, 2}},
    };
    for (const Case& c : cases) {
        // Declared outside the block so that the tree outlives the arenas and the loop made inside
        // it.
        FileTreePtr joined;
        {
            const auto arenas = BuilderArena::sharingNames(3);
            std::vector<BuilderArena*> use;
            for (const int k : c.arenaOf)
                use.push_back(k < 0 ? nullptr : arenas[static_cast<std::size_t>(k)].get());
            ParallelLoop loop(2);
            joined = wideJoinedTree(&loop, nullptr, use);
        }
        // The arenas are gone: names the tree kept where they were stored must still be there.
        expectTreeInvariants(*joined);
        EXPECT_TRUE(layoutLines(*joined) == expected) << c.what;
    }
    // A tree of one builder in such an arena (the sequential scan's) keeps its names too.
    FileTreePtr alone;
    {
        const auto arenas = BuilderArena::sharingNames(1);
        // Declared outside the scope of the use: the use only has to be in force while the builder
        // is made, and the files are added after it has ended.
        std::optional<FileTreeBuilder> b;
        {
            const BuilderArena::Use in(*arenas.front());
            b.emplace("/one", "one", 0);
        }
        for (int i = 0; i < 20000; ++i)
            b->addFile(FileTreeBuilder::kRoot, "name-" + std::to_string(i), std::uint64_t(i % 3));
        alone = std::move(*b).finish();
        // The arena's names are the tree's now: a builder made in it afterwards keeps names of its own.
        const BuilderArena::Use in(*arenas.front());
        // If this builder wrote over the names the first tree has kept, the checks after the block
        // would find "other-" names there.
        FileTreeBuilder later("/later", "later", 0);
        for (int i = 0; i < 20000; ++i)
            later.addFile(FileTreeBuilder::kRoot, "other-" + std::to_string(i), 1);
        const FileTreePtr laterTree = std::move(later).finish();
        EXPECT_EQ(laterTree->root().children().back().name(), "other-19999");
    }
    ASSERT_EQ(alone->root().children().size(), 20000u);
    EXPECT_EQ(alone->root().name(), "one");
    EXPECT_EQ(alone->root().children().front().name(), "name-2"); // the first of the largest
    // Sizes are i % 3, so the last child is the last file of size 0: 19998, the highest multiple
    // of 3 below 20,000.
    EXPECT_EQ(alone->root().children().back().name(), "name-19998");
}

TEST(FileTreeBuilder, ArenaBuildersGiveTheTreeOfBuildersOfTheirOwn)
{
    const auto build = [] {
        FileTreeBuilder b("/r", "r", 4);
        const auto dir = b.addDirectory(FileTreeBuilder::kRoot, std::string(70000, 'n'), 1); // truncated name
        for (int i = 0; i < 30000; ++i) // past one mapped stretch of records and of names
            b.addFile(i % 2 ? dir : FileTreeBuilder::kRoot, "file-with-a-longer-name-" + std::to_string(i),
                      std::uint64_t(i % 9));
        return std::move(b).finish();
    };
    // Built before the arena comes into use, so this printout is from a builder with memory of its
    // own. Both builds below run the same lambda, where only the place of the records can make a
    // difference.
    const auto own = layoutLines(*build());
    BuilderArena arena;
    const BuilderArena::Use use(arena);
    EXPECT_TRUE(layoutLines(*build()) == own);
    EXPECT_TRUE(layoutLines(*build()) == own) << "a second builder in the same arena";
}

TEST(FileTreeBuilder, JoinsThatBreakTheRulesAreRefused)
{
    struct Case {
        const char* what;
        std::uint32_t into;
        FileTreeBuilder::Ref node;
        bool twice;
    };
    // References follow the order of adding: 0 is the root, 1 the slot, 2 "parent" and 3 "child".
    // With a single join the only piece it may go into is 0. In the "twice" case the first join is
    // valid alone, so it is the second one that must be refused.
    const Case cases[] = {
        {"into a later piece", 2, 1, false},
        {"into a root", 0, FileTreeBuilder::kRoot, false},
        {"into a node that does not exist", 0, 99, false},
        {"twice into one node", 0, 1, true},
        {"into a node with children", 0, 2, false},
    };
    for (const Case& c : cases) {
        // Made anew for each case, because finishJoined consumes the builder even when it throws.
        FileTreeBuilder b("/w", "w", 0);
        b.reserve(FileTreeBuilder::kRoot);
        const auto parent = b.addDirectory(FileTreeBuilder::kRoot, "parent", 0);
        b.addFile(parent, "child", 1);
        std::vector<FileTreeBuilder::Join> joins;
        for (int k = 0; k < (c.twice ? 2 : 1); ++k) {
            FileTreeBuilder sub("/w/x", "x", 0);
            sub.addFile(FileTreeBuilder::kRoot, "y", 1);
            joins.push_back({c.into, c.node, std::move(sub).detach()});
        }
        EXPECT_THROW(std::move(b).finishJoined(joins), std::invalid_argument) << c.what;
    }
}

TEST(FileTreeBuilder, NodesMappedAheadHoldTheTreeHoweverFarTheyWereMapped)
{
    const auto expected = layoutLines(*wideGraftedTree(nullptr));
    ParallelLoop loop(4);
    // None, part of the tree, and far more than the tree (given back before the layout).
    for (const std::size_t mappedFor : {std::size_t(0), std::size_t(1000), std::size_t(200'000)}) {
        FileNodeReservation nodes;
        nodes.mapFor(mappedFor);
        const FileTreePtr tree = wideJoinedTree(&loop, &nodes);
        expectTreeInvariants(*tree);
        EXPECT_TRUE(layoutLines(*tree) == expected) << "mapped for " << mappedFor;
        // A reservation holds one tree: the next one gets nodes of its own.
        EXPECT_TRUE(layoutLines(*wideJoinedTree(&loop, &nodes)) == expected) << "mapped for " << mappedFor;
    }
}

namespace {

// A random folder tree written down as each entry's children in the order they are added: many equal sizes, wide
// folders, nested ones and slots left unfilled among siblings.
struct ShapeEntry {
    std::string name;
    std::uint64_t size = 0;
    bool isDirectory = false;
    bool isSlot = false;
    std::vector<std::size_t> children;
};

// Entry 0 is the root, and a parent is picked among the folders made so far, so a child's index is
// always higher than its parent's. The same seed gives the same shape, which lets several builders
// be fed from it.
std::vector<ShapeEntry> randomShape(unsigned seed, int count)
{
    std::mt19937 random(seed);
    std::vector<ShapeEntry> shape(1, ShapeEntry{"r", 0, true, false, {}});
    std::vector<std::size_t> folders{0};
    for (int k = 1; k < count; ++k) {
        const std::size_t parent = folders[random() % folders.size()];
        // Sizes are one of 0, 100, 200, 300 and 400, which makes ties common. The draws in the
        // braces are evaluated from left to right, so their order is fixed. An entry that is both
        // folder and slot is treated as a slot and gets no children.
        ShapeEntry e{scantest::numbered("e", k), std::uint64_t(random() % 5) * 100, random() % 5 == 0,
                     random() % 50 == 0, {}};
        if (e.isDirectory && !e.isSlot)
            folders.push_back(shape.size());
        shape[parent].children.push_back(shape.size());
        shape.push_back(std::move(e));
    }
    return shape;
}

// A slot takes neither name nor size from its entry; left unfilled, it must not show up in the
// finished tree.
FileTreeBuilder::Ref addEntry(FileTreeBuilder& b, FileTreeBuilder::Ref parent, const ShapeEntry& e)
{
    if (e.isSlot)
        return b.reserve(parent);
    return e.isDirectory ? b.addDirectory(parent, e.name, e.size) : b.addFile(parent, e.name, e.size);
}

// As a walk lists: every folder's children one after another, then the folders in them. `cut` (not the root), when
// given, is left as a slot whose subtree goes into `subtree`.
void addListed(FileTreeBuilder& b, const std::vector<ShapeEntry>& shape, std::size_t from, std::size_t cut = 0,
               FileTreeBuilder::Ref* cutSlot = nullptr)
{
    // First in, first out: all children of one folder are added in a row before any grandchild.
    // The entry `from` is the builder's own root and is not added.
    std::deque<std::pair<std::size_t, FileTreeBuilder::Ref>> folders{{from, FileTreeBuilder::kRoot}};
    while (!folders.empty()) {
        // Copied out, not bound by reference, since pop_front destroys the element.
        const auto [k, ref] = folders.front();
        folders.pop_front();
        for (const std::size_t c : shape[k].children) {
            if (cutSlot && c == cut) {
                *cutSlot = b.reserve(ref);
                // The folder is not queued, so nothing below it gets into this builder. Its slot
                // still keeps its place among siblings of equal size.
                continue;
            }
            const auto child = addEntry(b, ref, shape[c]);
            if (shape[c].isDirectory && !shape[c].isSlot)
                folders.emplace_back(c, child);
        }
    }
}

// Depth first: a folder's children are interleaved with what lies below the ones before them.
void addDepthFirst(FileTreeBuilder& b, const std::vector<ShapeEntry>& shape, std::size_t k, FileTreeBuilder::Ref ref)
{
    for (const std::size_t c : shape[k].children) {
        const auto child = addEntry(b, ref, shape[c]);
        if (shape[c].isDirectory && !shape[c].isSlot)
            addDepthFirst(b, shape, c, child);
    }
}

} // namespace

// Children listed together need no grouping: the tree must be the one that children spread out give.
TEST(FileTreeBuilder, ChildrenListedTogetherGiveTheTreeOfChildrenSpreadOut)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        const auto shape = randomShape(seed, 20'000);
        FileTreeBuilder spread("/r", "r", 0);
        addDepthFirst(spread, shape, 0, FileTreeBuilder::kRoot);
        const FileTreePtr expectedTree = std::move(spread).finish();
        expectTreeInvariants(*expectedTree);
        const auto expected = layoutLines(*expectedTree);
        // The largest folder below the root, to be walked as a piece of its own and joined.
        std::size_t cut = 0;
        for (const std::size_t c : shape[0].children) {
            // Largest means most direct children. Index 0 is the root, which is nobody's child, so
            // 0 can stand for "none found yet".
            if (shape[c].isDirectory && !shape[c].isSlot && (!cut || shape[c].children.size() > shape[cut].children.size()))
                cut = c;
        }
        ASSERT_NE(cut, 0u);
        // 0 stands for no loop at all, where the layout gets a null pointer instead of a
        // ParallelLoop.
        for (const int threads : {0, 2, 8}) {
            std::optional<ParallelLoop> loop;
            if (threads)
                loop.emplace(threads);
            FileTreeBuilder listed("/r", "r", 0);
            addListed(listed, shape, 0);
            EXPECT_TRUE(layoutLines(*std::move(listed).finish(FileTreeBuilder::Totals::compute,
                                                               FileTreeBuilder::Depth::fromRoot,
                                                               loop ? &*loop : nullptr))
                        == expected)
                << "seed " << seed << ", " << threads << " threads";

            FileTreeBuilder root("/r", "r", 0);
            FileTreeBuilder::Ref slot = 0;
            addListed(root, shape, 0, cut, &slot);
            // The piece carries the folder's own size, because the slot it goes into was reserved
            // without one; without it the totals would fall short of the expected tree.
            FileTreeBuilder piece("/r/" + shape[cut].name, shape[cut].name, shape[cut].size);
            addListed(piece, shape, cut);
            std::vector<FileTreeBuilder::Join> joins;
            joins.push_back({0, slot, std::move(piece).detach()});
            const FileTreePtr joined = std::move(root).finishJoined(joins, loop ? &*loop : nullptr);
            expectTreeInvariants(*joined);
            EXPECT_TRUE(layoutLines(*joined) == expected) << "joined, seed " << seed << ", " << threads << " threads";
        }
    }
}
