/*
 * Checks that a node reference behaves as a value: it compares by tree and node, keeps its tree
 * alive, walks up to the parent and survives a QVariant. The tests share a three-node tree in
 * which index 1 is the docs folder.
 */
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/scanning/NodeRef.h"

#include <gtest/gtest.h>

#include <QVariant>

using namespace vostrand;

namespace {

FileTreePtr smallTree()
{
    FileTreeBuilder b("/data", "data", 0);
    const auto docs = b.addDirectory(FileTreeBuilder::kRoot, "docs", 0);
    b.addFile(docs, "a.txt", 10);
    return std::move(b).finish();
}

} // namespace

TEST(NodeRef, EqualOnlyForTheSameNodeOfTheSameTree)
{
    // Two builds of the same shape show that equality rests on the tree's identity, not on names
    // or indexes.
    const FileTreePtr first = smallTree();
    const FileTreePtr second = smallTree(); // same shape, a different scan
    const NodeRef docs(first, 1u);

    EXPECT_EQ(docs, NodeRef(first, &first->root().children()[0]));
    EXPECT_NE(docs, NodeRef(second, 1u));
    EXPECT_NE(docs, NodeRef::root(first));
    EXPECT_NE(docs, NodeRef());
    EXPECT_EQ(NodeRef(), NodeRef());
    EXPECT_EQ(NodeRef(first, 99u), NodeRef()); // out of range names nothing
    EXPECT_EQ(NodeRef(first, static_cast<const FileNode*>(nullptr)), NodeRef());
}

TEST(NodeRef, KeepsItsTreeAliveAndWalksUp)
{
    NodeRef file;
    {
        // The only other owner of the tree ends with this block, so the reads below work only if
        // the reference shares ownership.
        const FileTreePtr tree = smallTree();
        file = NodeRef(tree, &tree->root().children()[0].children()[0]);
    }
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(file->name(), "a.txt");
    EXPECT_EQ(file.parent()->name(), "docs");
    EXPECT_EQ(file.parent().parent(), NodeRef::root(file.tree()));
    // Going up from the root gives a null reference.
    EXPECT_TRUE(file.parent().parent().parent().isNull());
}

TEST(NodeRef, RoundTripsThroughQVariant)
{
    const FileTreePtr tree = smallTree();
    const NodeRef docs(tree, 1u);
    const QVariant v = QVariant::fromValue(docs);
    EXPECT_EQ(v.value<NodeRef>(), docs);
}
