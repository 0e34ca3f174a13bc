#include "Vostrand/maps/MapItemIds.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "maps/MapTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vostrand;
using maptest::at;
using maptest::numbered;

namespace {

// root / n1 / n2 / ... / n8, and beside each nK a file sK; n8 holds the file leaf.
FileTreePtr deepTree()
{
    FileTreeBuilder b("/data", "data", 0);
    auto parent = FileTreeBuilder::kRoot;
    for (int i = 1; i <= 8; ++i) {
        b.addFile(parent, numbered("s", i), 1);
        parent = b.addDirectory(parent, numbered("n", i), 0);
    }
    b.addFile(parent, "leaf", 10);
    return std::move(b).finish();
}

// The path of names from the root to nK, optionally ending in a sibling file or n8's leaf.
std::vector<std::string> chain(int depth, const std::string& last = {})
{
    std::vector<std::string> names;
    for (int i = 1; i <= depth; ++i)
        names.push_back(numbered("n", i));
    if (!last.empty())
        names.push_back(last);
    return names;
}

} // namespace

TEST(MapNodeIndex, ResolvesTheRootAndFiveLevelsBelowIt)
{
    const auto tree = deepTree();
    const MapNodeIndex index(tree->root());
    EXPECT_FALSE(index.isEmpty());

    struct Case {
        std::vector<std::string> path;
        bool indexed;
    };
    const Case cases[] = {
        {{}, true},
        {chain(1), true},
        {chain(4, "s5"), true}, // five levels below the root, though never tiled
        {chain(5), true},
        {chain(5, "s6"), false},
        {chain(6), false},
        {chain(8, "leaf"), false},
    };
    for (const Case& c : cases) {
        const FileNode& node = at(*tree, c.path);
        EXPECT_EQ(index.find(node.id()), c.indexed ? &node : nullptr) << node.path();
    }
}

TEST(MapNodeIndex, TheSelectionAddsItsAncestorsAndChildren)
{
    const auto tree = deepTree();
    const FileNode& selected = at(*tree, chain(7));
    const MapNodeIndex index(tree->root(), MapNodeIndex::kDefaultLevels, &selected);

    EXPECT_EQ(index.find(selected.id()), &selected);
    EXPECT_TRUE(index.contains(at(*tree, chain(6)).id()));
    EXPECT_TRUE(index.contains(at(*tree, chain(7, "s8")).id())); // a direct child
    EXPECT_TRUE(index.contains(at(*tree, chain(8)).id()));
    EXPECT_FALSE(index.contains(at(*tree, chain(8, "leaf")).id())); // a grandchild
    EXPECT_FALSE(index.contains(at(*tree, chain(6, "s7")).id()));   // beside the path, too deep
    EXPECT_TRUE(index.contains(at(*tree, chain(5)).id()));
}

TEST(MapNodeIndex, IsRelativeToItsRoot)
{
    const auto tree = deepTree();
    const FileNode& displayRoot = at(*tree, chain(2));
    const MapNodeIndex index(displayRoot);
    EXPECT_TRUE(index.contains(displayRoot.id()));
    EXPECT_TRUE(index.contains(at(*tree, chain(7)).id()));
    EXPECT_FALSE(index.contains(at(*tree, chain(8)).id()));
    EXPECT_FALSE(index.contains(at(*tree, chain(1)).id())); // above the root
    EXPECT_FALSE(index.contains(at(*tree, {"s1"}).id()));   // beside it
}

TEST(MapNodeIndex, ForeignIdsResolveToNothing)
{
    const auto tree = deepTree();
    const auto other = deepTree();
    const MapNodeIndex index(tree->root());
    EXPECT_FALSE(index.contains(other->root().children()[0].id()));
    EXPECT_FALSE(index.contains(newMapItemId()));
    EXPECT_TRUE(MapNodeIndex().isEmpty());
    EXPECT_EQ(MapNodeIndex().find(tree->root().id()), nullptr);
}

TEST(MapNodeIndex, SubtreeMembershipCoversOnlyResolvedNodes)
{
    const auto tree = deepTree();
    const FileNode& n3 = at(*tree, chain(3));
    const MapNodeIndex index(tree->root(), MapNodeIndex::kDefaultLevels, &n3);
    EXPECT_TRUE(index.isInSubtree(n3.id(), n3));
    EXPECT_TRUE(index.isInSubtree(at(*tree, chain(3, "s4")).id(), n3));
    EXPECT_TRUE(index.isInSubtree(at(*tree, chain(5)).id(), n3));
    EXPECT_FALSE(index.isInSubtree(at(*tree, chain(6)).id(), n3)); // below it, but not resolved
    EXPECT_FALSE(index.isInSubtree(at(*tree, chain(2)).id(), n3)); // an ancestor
    EXPECT_FALSE(index.isInSubtree(at(*tree, {"s1"}).id(), n3));   // beside it

    // Before any layout the index is empty: only the subtree's root itself counts.
    const MapNodeIndex empty;
    EXPECT_TRUE(empty.isInSubtree(n3.id(), n3));
    EXPECT_FALSE(empty.isInSubtree(at(*tree, chain(4)).id(), n3));
}
