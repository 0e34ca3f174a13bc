/*
 * Checks how a folder tree becomes the nested rectangles of a treemap and how a point on the map
 * leads back to a tile and its node. Small trees from the helper functions are laid out in
 * canvases whose numbers can be worked out by hand. Tiles come in pre-order, larger siblings
 * first, with a folder directly before its contents, and many checks rely on these positions.
 * Options change what is shown: a selected path opens folders below the usual depth, and hiding
 * system roots removes protected folders. Hit tests take the tile list, and nodeAt also needs an
 * index of the same tree.
 */
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/TreemapLayout.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "maps/MapTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace vostrand;
using maptest::at;
using maptest::expectRectNear;
using maptest::nameOf;
using maptest::numbered;

namespace {

std::vector<std::string> tileNames(const FileTree& tree, const std::vector<TileRect>& tiles)
{
    std::vector<std::string> names;
    for (const TileRect& t : tiles)
        names.push_back(t.isGroupedOther ? *t.groupedName : nameOf(tree, t.nodeID));
    return names;
}

// Root files of the given sizes, named f0, f1, ... in that order.
FileTreePtr flatTree(const std::vector<std::uint64_t>& sizes, std::string rootPath = "/data")
{
    // The number in a name is the position in `sizes`, not the rank by size, so a list of tile
    // names shows how the layout ordered the files.
    FileTreeBuilder b(std::move(rootPath), "data", 0);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        b.addFile(FileTreeBuilder::kRoot, numbered("f", i), sizes[i]);
    return std::move(b).finish();
}

// root / d1 / d2 / d3 / d4 / file: each folder holds only the next one.
FileTreePtr chainTree()
{
    // Only the file has bytes, so every folder in the chain weighs 100 and fills the content area
    // of the one above it.
    FileTreeBuilder b("/data", "data", 0);
    auto parent = FileTreeBuilder::kRoot;
    for (const char* name : {"d1", "d2", "d3", "d4"})
        parent = b.addDirectory(parent, name, 0);
    b.addFile(parent, "file", 100);
    return std::move(b).finish();
}

// A (holding big 45 and small 15) and b (20) under /data.
FileTreePtr folderAndFileTree()
{
    FileTreeBuilder b("/data", "data", 0);
    const auto a = b.addDirectory(FileTreeBuilder::kRoot, "A", 0);
    b.addFile(a, "big", 45);
    b.addFile(a, "small", 15);
    b.addFile(FileTreeBuilder::kRoot, "b", 20);
    return std::move(b).finish();
}

} // namespace

// The sizes add up to 2400 and the canvas to 240000, so one byte gets an area of 100: f0 takes
// 60000, or 300 x 200. Direct children of the scanned root have depth 0 and no parent id.
TEST(TreemapLayout, TopLevelTilesFollowTheSquarifiedRows)
{
    // Sizes proportional to 6, 6, 4, 3, 2, 2, 1 in a 600 x 400 canvas: the classic cut scaled by 100.
    const auto tree = flatTree({600, 600, 400, 300, 200, 200, 100});
    const auto tiles = TreemapLayout::layout(tree->root(), {10, 20, 600, 400});

    const std::vector<MapRect> expected = {{10, 20, 300, 200},
                                           {10, 220, 300, 200},
                                           {310, 20, 1200.0 / 7, 700.0 / 3},
                                           {310 + 1200.0 / 7, 20, 900.0 / 7, 700.0 / 3},
                                           {310, 20 + 700.0 / 3, 120, 500.0 / 3},
                                           {430, 20 + 700.0 / 3, 120, 500.0 / 3},
                                           {550, 20 + 700.0 / 3, 60, 500.0 / 3}};
    ASSERT_EQ(tiles.size(), expected.size());
    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5", "f6"}));
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        expectRectNear(tiles[i].rect, expected[i]);
        EXPECT_EQ(tiles[i].depth, 0);
        EXPECT_EQ(tiles[i].topLevelIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(tiles[i].parentNodeID, std::nullopt);
        EXPECT_TRUE(tiles[i].isLeaf);
        EXPECT_FALSE(tiles[i].isGroupedOther);
        EXPECT_FALSE(tiles[i].isSystemCritical);
    }
}

// A tile's id belongs to one layout run and is no node id; nodeID is the value that stays the same
// between runs. Code that has to recognise a tile after a new layout must compare nodeID.
TEST(TreemapLayout, TileIdsAreFreshOnEveryRun)
{
    const auto tree = flatTree({3, 1});
    const auto first = TreemapLayout::layout(tree->root(), {0, 0, 100, 100});
    const auto second = TreemapLayout::layout(tree->root(), {0, 0, 100, 100});
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_EQ(first[0].nodeID, second[0].nodeID);
    EXPECT_EQ(tree->node(first[0].id), nullptr);
}

TEST(TreemapLayout, ShortRectanglesGiveNoTiles)
{
    const auto tree = flatTree({3, 1});
    EXPECT_TRUE(TreemapLayout::layout(tree->root(), {0, 0, 0.99, 100}).empty());
    EXPECT_TRUE(TreemapLayout::layout(tree->root(), {0, 0, 100, 0.5}).empty());
    // Comparisons with NaN are false, so a plain "width < 1" would let this canvas through; the
    // check has to reject it as well.
    EXPECT_TRUE(TreemapLayout::layout(tree->root(), {0, 0, std::nan(""), 100}).empty());
    // 1 x 1 is enough for a single child, which takes the whole canvas.
    const auto single = flatTree({5});
    const auto tiles = TreemapLayout::layout(single->root(), {0, 0, 1, 1});
    ASSERT_EQ(tiles.size(), 1u);
    expectRectNear(tiles[0].rect, {0, 0, 1, 1});
}

TEST(TreemapLayout, FortyChildrenAreAllShownAndEmptyOnesDoNotCount)
{
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 40; ++i)
        sizes.push_back(100 - i);
    for (int i = 0; i < 5; ++i)
        sizes.push_back(0);
    // There are 45 children but only 40 with a size. If the empty ones counted towards the limit,
    // the tail would be folded into an "Other" tile.
    const auto tree = flatTree(sizes);
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000});
    ASSERT_EQ(tiles.size(), 40u);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(nameOf(*tree, tiles[i].nodeID), numbered("f", i));
        EXPECT_FALSE(tiles[i].isGroupedOther);
    }
}

TEST(TreemapLayout, FortyOneChildrenFoldTheTailIntoAnOtherTilePlacedByItsSize)
{
    // Kept: 100, 99, ..., 62 (39 children). Folded: 40 and 30, so "Other" weighs 70, as much as f30: it comes right
    // after f30 (equal sizes keep the real child first) and before f31 (69).
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 39; ++i)
        sizes.push_back(100 - i);
    sizes.push_back(40);
    sizes.push_back(30);
    // Of 41 children the 39 largest stay and the other two, f39 and f40, are folded, so that with
    // the "Other" tile there are again 40 tiles. Folding just one child would not bring the number
    // down.
    const auto tree = flatTree(sizes);
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000});
    ASSERT_EQ(tiles.size(), 40u);

    std::vector<std::string> expected;
    for (int i = 0; i <= 30; ++i)
        expected.push_back(numbered("f", i));
    expected.push_back("Other (2 items)");
    for (int i = 31; i < 39; ++i)
        expected.push_back(numbered("f", i));
    EXPECT_EQ(tileNames(*tree, tiles), expected);

    // f0 to f30 take places 0 to 30, so the aggregate is at 31. It takes its topLevelIndex from
    // that place like a real child, and f31 moves on to 32.
    const TileRect& other = tiles[31];
    EXPECT_TRUE(other.isGroupedOther);
    EXPECT_TRUE(other.isLeaf);
    EXPECT_FALSE(other.isSystemCritical);
    EXPECT_EQ(other.groupedSize, 70u);
    EXPECT_EQ(other.groupedCount, 2);
    EXPECT_EQ(other.topLevelIndex, 31);
    EXPECT_EQ(tree->node(other.nodeID), nullptr);
    // Its area is its share of the canvas: 70 / 3229 of 1000 x 1000.
    EXPECT_NEAR(other.rect.width * other.rect.height, 70.0 / 3229.0 * 1e6, 1e-6);
    EXPECT_EQ(tiles[30].groupedName, std::nullopt);
}

// A weighs 60 of 80, so it gets 3/4 of the width, 150. Its content loses 2 points on the left,
// right and bottom and 14 at the top for the header: 150 - 4 = 146 by 100 - 16 = 84. Inside it,
// big takes 45/60 of 146 = 109.5, and small starts at 2 + 109.5 = 111.5.
TEST(TreemapLayout, ContainerChildrenSitInsideTheHeaderAndMargins)
{
    // A (45 + 15) and b (20) in 200 x 100: A takes the left column 150 wide, b the rest. A's children fill A's
    // content (2, 14, 146, 84): the 45 a column 109.5 wide, the 15 the rest.
    const auto tree = folderAndFileTree();
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 200, 100});

    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"A", "big", "small", "b"}));
    ASSERT_EQ(tiles.size(), 4u);
    expectRectNear(tiles[0].rect, {0, 0, 150, 100});
    expectRectNear(tiles[1].rect, {2, 14, 109.5, 84});
    expectRectNear(tiles[2].rect, {111.5, 14, 36.5, 84});
    expectRectNear(tiles[3].rect, {150, 0, 50, 100});

    const FileNode& nodeA = at(*tree, {"A"});
    EXPECT_FALSE(tiles[0].isLeaf);
    EXPECT_EQ(tiles[1].parentNodeID, nodeA.id());
    EXPECT_EQ(tiles[2].parentNodeID, nodeA.id());
    EXPECT_EQ(tiles[1].depth, 1);
    // Both children inherit A's index 0. b follows them in the list at position 3 but has index 1,
    // because the index counts top-level items and not tiles.
    EXPECT_EQ(tiles[1].topLevelIndex, 0);
    EXPECT_EQ(tiles[2].topLevelIndex, 0);
    EXPECT_EQ(tiles[3].topLevelIndex, 1);
    EXPECT_EQ(tiles[3].parentNodeID, std::nullopt);
}

TEST(TreemapLayout, ContainersTooSmallForContentShowNoChildren)
{
    // The only child of the root takes the whole canvas; its content is 4 points narrower and 16 points lower.
    FileTreeBuilder b("/data", "data", 0);
    const auto a = b.addDirectory(FileTreeBuilder::kRoot, "A", 0);
    b.addFile(a, "x", 10);
    const auto tree = std::move(b).finish();

    struct Case {
        double width;
        double height;
        bool hasChildren;
    };
    // Content needs at least 1 point each way: 5 - 4 = 1 and 17 - 16 = 1 just pass, while 4.9 and
    // 16.9 leave 0.9 and fail. Each case makes only one side short, so both limits are checked on
    // their own.
    for (const Case& c : {Case{5, 100, true}, Case{4.9, 100, false}, Case{100, 17, true}, Case{100, 16.9, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, c.width, c.height});
        ASSERT_GE(tiles.size(), 1u);
        EXPECT_FALSE(tiles[0].isLeaf); // still drawn as a container, with its header
        EXPECT_EQ(tiles.size(), c.hasChildren ? 2u : 1u);
        if (c.hasChildren)
            expectRectNear(tiles[1].rect, {2, 14, c.width - 4, c.height - 16});
    }
}

// Depths 0 to 2 are shown, so d4 and the file get no tile and d3 is drawn as a leaf although it is
// a folder. Two levels of margins put it at (4, 28) with size 1000 - 8 by 1000 - 32.
TEST(TreemapLayout, NestingStopsAtTheMaximumDepthWithoutASelection)
{
    const auto tree = chainTree();
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000});
    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"d1", "d2", "d3"}));
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_FALSE(tiles[0].isLeaf);
    EXPECT_FALSE(tiles[1].isLeaf);
    EXPECT_TRUE(tiles[2].isLeaf); // a folder at depth 2 is not expanded
    expectRectNear(tiles[2].rect, {4, 28, 992, 968});
}

TEST(TreemapLayout, TheSelectedPathIsExpandedBelowTheMaximumDepth)
{
    const auto tree = chainTree();
    const FileNode& d4 = at(*tree, {"d1", "d2", "d3", "d4"});
    TreemapLayout::Options options;
    // The set holds the ids of the selected node and of its ancestors up to the root. The layout
    // opens a folder below the depth limit if its id is in this set.
    options.selectedPath = selectedPathIds(&d4, tree->root());
    // d3 at depth 2 and d4 at depth 3 are both on the path and are opened; the file is shown as a
    // child of the selected folder, though it is not on the path itself. Each level moves the
    // rectangle by (2, 14) and takes 4 off the width and 16 off the height, down to (8, 56, 984,
    // 936).
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000}, options);

    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"d1", "d2", "d3", "d4", "file"}));
    ASSERT_EQ(tiles.size(), 5u);
    const std::vector<MapRect> expected = {
        {0, 0, 1000, 1000}, {2, 14, 996, 984}, {4, 28, 992, 968}, {6, 42, 988, 952}, {8, 56, 984, 936}};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        expectRectNear(tiles[i].rect, expected[i]);
        EXPECT_EQ(tiles[i].depth, static_cast<std::int64_t>(i));
        EXPECT_EQ(tiles[i].topLevelIndex, 0);
        EXPECT_EQ(tiles[i].isLeaf, i == 4);
    }
    EXPECT_EQ(tiles[4].parentNodeID, d4.id());
}

TEST(TreemapLayout, SiblingsOnTheSelectedPathAreEmptyContainersBelowTheMaximumDepth)
{
    // root / d1 / d2 / {sel (selected, with a file), other (with a file)}: "other" lies beside the path at depth 2,
    // so it is drawn as a container (its parent is on the path) but its level stops at the depth gate.
    FileTreeBuilder b("/data", "data", 0);
    const auto d1 = b.addDirectory(FileTreeBuilder::kRoot, "d1", 0);
    const auto d2 = b.addDirectory(d1, "d2", 0);
    const auto sel = b.addDirectory(d2, "sel", 0);
    b.addFile(sel, "inside", 60);
    const auto other = b.addDirectory(d2, "other", 0);
    b.addFile(other, "beside", 40);
    const auto tree = std::move(b).finish();

    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(&at(*tree, {"d1", "d2", "sel"}), tree->root());
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000}, options);
    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"d1", "d2", "sel", "inside", "other"}));
    ASSERT_EQ(tiles.size(), 5u);
    // No tile follows for "beside", so isLeaf being false does not promise child tiles. Without a
    // selection a folder at this depth would be a leaf, as d3 is in the chain tree.
    EXPECT_FALSE(tiles[4].isLeaf);
    EXPECT_EQ(tiles[4].depth, 2);
}

TEST(TreemapLayout, TheSelectedNodeGetsATileHoweverThin)
{
    // A million-byte file beside a one-byte folder in 100 x 100: the folder's share is a sliver 100/1000001 wide.
    FileTreeBuilder b("/data", "data", 0);
    b.addFile(FileTreeBuilder::kRoot, "huge", 1000000);
    const auto d = b.addDirectory(FileTreeBuilder::kRoot, "d", 0);
    b.addFile(d, "f", 1);
    const auto tree = std::move(b).finish();
    const FileNode& folder = at(*tree, {"d"});

    // The sliver is about 0.0001 points wide, so without a selection the folder gets no tile. Its
    // share is not handed to the neighbour: with or without the tile, "huge" is sized from the
    // full total.
    const auto unselected = TreemapLayout::layout(tree->root(), {0, 0, 100, 100});
    EXPECT_EQ(tileNames(*tree, unselected), (std::vector<std::string>{"huge"}));

    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(&folder, tree->root());
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 100, 100}, options);
    // The sliver is too thin to lay out the folder's own children.
    EXPECT_EQ(tileNames(*tree, tiles), (std::vector<std::string>{"huge", "d"}));
    ASSERT_EQ(tiles.size(), 2u);
    expectRectNear(tiles[0].rect, {0, 0, 100 - 100.0 / 1000001, 100});
    expectRectNear(tiles[1].rect, {100 - 100.0 / 1000001, 0, 100.0 / 1000001, 100});
    // The folder is still a container here, but its content width would be negative after the 4
    // points of margin, so "f" gets no tile even though its parent is selected.
    EXPECT_FALSE(tiles[1].isLeaf);
}

// Selecting the root, or nothing, gives an empty set and so the same map as without a selection.
// For a node further down the set does include the root: d2 gives three ids, those of d2, d1 and
// the root.
TEST(TreemapLayout, SelectingTheRootExpandsNothing)
{
    const auto tree = chainTree();
    EXPECT_TRUE(selectedPathIds(&tree->root(), tree->root()).empty());
    EXPECT_TRUE(selectedPathIds(nullptr, tree->root()).empty());
    const FileNode& d2 = at(*tree, {"d1", "d2"});
    EXPECT_EQ(selectedPathIds(&d2, tree->root()), (NodeIdSet{d2.id(), at(*tree, {"d1"}).id(), tree->root().id()}));
}

namespace {

// "/" with protected folders, a look-alike in lower case, "home", a normal folder holding a "usr" of its own.
FileTreePtr volumeTree(std::string rootPath = "/")
{
    // The sizes fall from 900 to 300 in the order of adding, so the tiles come out in that same
    // order. The root's display name is the same for each rootPath, which leaves the path as the
    // one difference between the trees the tests compare.
    FileTreeBuilder b(std::move(rootPath), "System Disk", 0);
    const auto usr = b.addDirectory(FileTreeBuilder::kRoot, "usr", 0);
    b.addFile(usr, "lib.so", 900);
    b.addFile(FileTreeBuilder::kRoot, "home", 800);
    b.addFile(FileTreeBuilder::kRoot, "System", 700);
    b.addFile(FileTreeBuilder::kRoot, "system", 600);
    b.addFile(FileTreeBuilder::kRoot, ".Spotlight-V100", 500);
    b.addFile(FileTreeBuilder::kRoot, "lib64", 400);
    const auto data = b.addDirectory(FileTreeBuilder::kRoot, "data", 0);
    const auto innerUsr = b.addDirectory(data, "usr", 0);
    b.addFile(innerUsr, "x", 300);
    return std::move(b).finish();
}

} // namespace

TEST(TreemapLayout, ProtectedFoldersOfTheVolumeRootAreMarkedOrHidden)
{
    const auto tree = volumeTree();
    const auto shown = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000});
    EXPECT_EQ(tileNames(*tree, shown), (std::vector<std::string>{"usr", "lib.so", "home", "System", "system",
                                                                 ".Spotlight-V100", "lib64", "data", "usr", "x"}));
    std::vector<bool> critical;
    for (const TileRect& t : shown)
        critical.push_back(t.isSystemCritical);
    // Only the protected item itself is marked, not its contents: lib.so inside usr stays false.
    // System and lib64 are plain files in this tree and are marked all the same, so the mark goes
    // by name and place, not by kind.
    EXPECT_EQ(critical, (std::vector<bool>{true, false, false, true, false, true, true, false, false, false}));

    TreemapLayout::Options hide;
    hide.hideSystemRoots = true;
    // A hidden folder takes its contents with it: of ten tiles usr, lib.so, System,
    // .Spotlight-V100 and lib64 go, and five remain. The last of them, x, carries the index 2 of
    // data, its top-level folder.
    const auto hidden = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000}, hide);
    EXPECT_EQ(tileNames(*tree, hidden), (std::vector<std::string>{"home", "system", "data", "usr", "x"}));
    // The remaining items number themselves from 0.
    EXPECT_EQ(hidden[0].topLevelIndex, 0);
    EXPECT_EQ(hidden[1].topLevelIndex, 1);
    EXPECT_EQ(hidden[2].topLevelIndex, 2);
    EXPECT_EQ(hidden[4].topLevelIndex, 2);
}

// The names are the same as in the volume tree, but the scan root is not "/". A usr inside a
// backup is ordinary data, so hiding removes nothing and all ten tiles stay.
TEST(TreemapLayout, BelowAnotherScanRootNothingIsProtected)
{
    const auto tree = volumeTree("/mnt/backup");
    TreemapLayout::Options hide;
    hide.hideSystemRoots = true;
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000}, hide);
    EXPECT_EQ(tiles.size(), 10u);
    for (const TileRect& t : tiles)
        EXPECT_FALSE(t.isSystemCritical) << nameOf(*tree, t.nodeID);
}

// Three things must hold for a node to be critical: its name is in the set, it is a direct child
// of the scan root, and that root is "/". The cases below break one at a time. An empty path makes
// at() return the root itself.
TEST(TreemapLayout, CriticalSystemRootRule)
{
    const auto volume = volumeTree();
    const auto other = volumeTree("/mnt/backup");
    struct Case {
        const char* what;
        const FileTree& tree;
        std::vector<std::string> path;
        bool critical;
    };
    const Case cases[] = {
        {"usr under /", *volume, {"usr"}, true},
        {"System under /", *volume, {"System"}, true},
        {".Spotlight-V100 under /", *volume, {".Spotlight-V100"}, true},
        {"lib64 under /", *volume, {"lib64"}, true},
        {"home holds user data", *volume, {"home"}, false},
        {"lower-case look-alike", *volume, {"system"}, false},
        {"grandchild named usr", *volume, {"data", "usr"}, false},
        {"the root itself", *volume, {}, false},
        {"usr under another root", *other, {"usr"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TreemapLayout::isCriticalSystemRoot(at(c.tree, c.path), c.tree.root()), c.critical) << c.what;

    // The system's own trees stay hidden; what Linux users clean or own stays visible.
    const std::pair<const char*, bool> names[] = {
        {"usr", true},   {"bin", true},   {"sbin", true},  {"lib", true},    {"lib32", true},     {"lib64", true},
        {"libx32", true}, {"boot", true}, {"etc", true},   {"dev", true},    {"proc", true},      {"sys", true},
        {"run", true},   {"lost+found", true}, {"System", true}, {"private", true}, {".Trashes", true},
        {"var", false},  {"opt", false},  {"tmp", false},  {"srv", false},   {"home", false},     {"root", false},
        {"mnt", false},  {"media", false}, {"Home", false}, {"snap", false}, {"", false},
    };
    // This checks the name alone, without regard to where the folder lies; isCriticalSystemRoot
    // adds the check of the place. An empty name must be accepted and is not critical.
    for (const auto& [name, critical] : names)
        EXPECT_EQ(TreemapLayout::isCriticalSystemRootName(name), critical) << name;
    // The table above lists only some of the critical names. The count makes the test fail when a
    // name is added to the set or removed from it, so a change there has to be made here too.
    EXPECT_EQ(TreemapLayout::criticalSystemRootFolders().size(), 27u);
}

// Tiles own their left and top edges but not their right and bottom ones, so a shared edge belongs
// to exactly one sibling. (50, 50) lies in both A and big; A comes first in the list, so returning
// the first tile that contains the point would give the wrong answer.
TEST(TreemapLayout, HitTestFindsTheDeepestTileWithHalfOpenEdges)
{
    const auto tree = folderAndFileTree();
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 200, 100});
    const MapNodeIndex index(tree->root());

    struct Case {
        MapPoint point;
        const char* expected;
    };
    const Case cases[] = {
        {{10, 5}, "A"},        // the header strip belongs to the container
        {{1, 50}, "A"},        // the left margin too
        {{50, 50}, "big"},     // the deepest tile wins
        {{111.5, 50}, "small"}, // the shared edge belongs to the right-hand tile
        {{150, 50}, "b"},      // A's right edge is outside A
        {{199.99, 99.99}, "b"},
        {{200, 50}, nullptr},  // the canvas's right edge is outside every tile
        {{50, 100}, nullptr},  // and so is its bottom edge
        {{-1, 50}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + ", " + std::to_string(c.point.y));
        const TileRect* tile = TreemapLayout::tileAt(tiles, c.point);
        const FileNode* node = TreemapLayout::nodeAt(tiles, c.point, index);
        if (!c.expected) {
            EXPECT_EQ(tile, nullptr);
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(nameOf(*tree, tile->nodeID), c.expected);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->name(), c.expected);
    }
    // An index that does not resolve the tile's node gives a tile but no node.
    EXPECT_NE(TreemapLayout::tileAt(tiles, {50, 50}), nullptr);
    // The point lies on big, but the empty index knows no ids. Callers must expect a null node
    // even where a tile was found.
    EXPECT_EQ(TreemapLayout::nodeAt(tiles, {50, 50}, MapNodeIndex()), nullptr);
}

// All 41 files weigh 10. The two folded ones together weigh 20, more than any single file, so the
// aggregate moves to the front of the list instead of standing at the end.
TEST(TreemapLayout, HitTestOnTheOtherTileGivesATileButNoNode)
{
    std::vector<std::uint64_t> sizes(41, 10);
    const auto tree = flatTree(sizes);
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 1000, 1000});
    ASSERT_EQ(tiles.size(), 40u);
    // 39 tens and the aggregate of two (20), which goes first.
    ASSERT_TRUE(tiles[0].isGroupedOther);
    EXPECT_FALSE(tiles.back().isGroupedOther);
    const MapPoint inside{tiles[0].rect.midX(), tiles[0].rect.midY()};
    // Comparing addresses shows that tileAt returns a pointer into the list it was given. The
    // pointer is valid only as long as that vector lives and its elements stay in place.
    EXPECT_EQ(TreemapLayout::tileAt(tiles, inside), &tiles[0]);
    EXPECT_EQ(TreemapLayout::nodeAt(tiles, inside, MapNodeIndex(tree->root())), nullptr);
}

TEST(TreemapLayout, AThinSelectedTileIsStillHit)
{
    FileTreeBuilder b("/data", "data", 0);
    b.addFile(FileTreeBuilder::kRoot, "huge", 1000000);
    const auto d = b.addDirectory(FileTreeBuilder::kRoot, "d", 0);
    b.addFile(d, "f", 1);
    const auto tree = std::move(b).finish();
    TreemapLayout::Options options;
    options.selectedPath = selectedPathIds(&at(*tree, {"d"}), tree->root());
    const auto tiles = TreemapLayout::layout(tree->root(), {0, 0, 100, 100}, options);
    // The sliver is 100/1000001 wide and ends at x = 100; going back 50/1000001 from there lands
    // in its middle. Hit testing therefore must not apply a minimum tile size of its own.
    const TileRect* hit = TreemapLayout::tileAt(tiles, {100 - 50.0 / 1000001, 50});
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(nameOf(*tree, hit->nodeID), "d");
}
