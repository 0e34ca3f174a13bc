/*
 * Checks the selection's back history and the lookup that turns a path into a tree node. The
 * fixture finishes one scan of a small tree, then each History test changes the selection and
 * compares the stack of earlier ones, oldest first. A change pushes the node being left, if there
 * was one, and going back pops the newest entry. The DescendantNode tests check the lookup on
 * trees of their own.
 */
#include "ControllerFixture.h"

#include "Vostrand/mainwindow/InitialSelection.h"

using namespace mwtest;

namespace {

class History : public ControllerTest {
protected:
    // The scan is requested first so that lastCall() has a sink to finish, and settle() runs
    // before the test bodies, which select nodes of the finished tree.
    History()
    {
        make().session()->requestScan(fileUrl("/data"));
        tree = makeTree("/data", {"a/x=5", "a/y=4", "b/z=3", "c=2", "d/"});
        lastCall().sink.finish(ScanCompleted {tree});
        settle();
    }

    NodeRef at(const std::string& path) { return InitialSelection::descendantNode(path, NodeRef::root(tree)); }
    void select(const std::string& path) { selection().select(at(path)); }
    std::vector<std::string> stack() const
    {
        std::vector<std::string> paths;
        for (const NodeRef& node : selection().navStack())
            paths.push_back(node->path());
        return paths;
    }
    std::string selected() const { return selection().selectedNode() ? selection().selectedNode()->path() : ""; }

    FileTreePtr tree;
};

TEST_F(History, BackWalksTheEarlierSelectionsWithoutRecordingItsOwnSteps)
{
    select("/data/a");
    select("/data/b");
    select("/data/c");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a", "/data/b"}));
    selection().navigateBack();
    EXPECT_EQ(selected(), "/data/b");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
    selection().navigateBack();
    EXPECT_EQ(selected(), "/data/a");
    EXPECT_FALSE(selection().canNavigateBack());
    selection().navigateBack();
    EXPECT_EQ(selected(), "/data/a");
}

TEST_F(History, TheFirstChangeInANewTreeIsRecorded)
{
    select("/data/a"); // the tree's first selection was none; this change is the user's
    select("/data/b");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
}

TEST_F(History, SelectingAfterBackPushesTheNodeBackSelected)
{
    select("/data/a");
    select("/data/b");
    selection().navigateBack();
    select("/data/d");
    // Going back had popped "/data/a" and selected it, so the stack was empty and this change
    // pushes it again. "/data/b", the node stepped back from, is not recorded.
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
}

TEST_F(History, ReselectingRecordsNothingAndClearingPushesOnce)
{
    select("/data/a");
    select("/data/a");
    EXPECT_TRUE(stack().empty());
    selection().select({});
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
    select("/data/b");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
}

TEST_F(History, BackToTheSelectionAlreadyShownLeavesTheNextChangeRecorded)
{
    select("/data/a");
    selection().select({});
    select("/data/a"); // stack [a], selection a
    // Back pops "/data/a", which is already selected, so the selection does not change. If the
    // flag that keeps back's own step out of the history stayed set, it would swallow the next
    // real change, and the stack below would be empty instead of holding "/data/a".
    selection().navigateBack();
    EXPECT_FALSE(selection().suppressNextHistoryPush());
    select("/data/b");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a"}));
}

TEST_F(History, UpSelectsTheParentAndRecordsTheChild)
{
    select("/data/a/x");
    EXPECT_TRUE(selection().canNavigateUp());
    selection().navigateUp();
    EXPECT_EQ(selected(), "/data/a");
    EXPECT_EQ(stack(), (std::vector<std::string> {"/data/a/x"}));
    selection().navigateUp();
    EXPECT_EQ(selected(), "/data");
    EXPECT_FALSE(selection().canNavigateUp());
    selection().navigateUp();
    EXPECT_EQ(selected(), "/data");
    selection().select({});
    EXPECT_FALSE(selection().canNavigateUp());
}

TEST_F(History, ANewTreeEmptiesTheStackAndTheDuplicateResultsButHeldNodesLive)
{
    select("/data/a");
    select("/data/b");
    // An entry is stored under the old root's id so that the new tree has something to clear.
    session().duplicateResultsByRootID().store(session().rootNode().id(), {});
    ASSERT_EQ(session().duplicateResultsByRootID().size(), 1u);
    const std::weak_ptr<const FileTree> oldTree = tree;
    const NodeRef held = selection().navStack().front();

    session().rescan();
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"e=1"})});
    // The fixture's own reference must go, or it would keep the old tree alive and the check on
    // `held` would prove nothing.
    tree.reset();
    settle();
    EXPECT_TRUE(selection().navStack().empty());
    EXPECT_EQ(session().duplicateResultsByRootID().size(), 0u);
    EXPECT_FALSE(oldTree.expired()); // `held` keeps it
    EXPECT_EQ(held->path(), "/data/a");
}

TEST_F(History, TheStackHasNoLimit)
{
    for (int i = 0; i < 600; ++i)
        select(i % 2 ? "/data/a" : "/data/b");
    // The first of the 600 selections leaves no node behind, so 599 are pushed.
    EXPECT_EQ(selection().navStack().size(), 599u);
}

TEST(DescendantNode, FindsPathsInsideTheRootOnly)
{
    auto tree = makeTree("/srv/media", {"music/a.mp3=3", "music/b.mp3=2"});
    const NodeRef root = NodeRef::root(tree);
    struct Case {
        const char* path;
        const char* expected; // "" for none
    };
    // Repeated slashes, "." and ".." are resolved before the match. "/srv/mediamusic" begins with
    // the root's text but is another folder, so whole path components must be compared.
    for (const Case c : {Case {"/srv/media", "/srv/media"}, Case {"/srv/media/", "/srv/media"},
                         Case {"/srv//media/./music/../music/a.mp3", "/srv/media/music/a.mp3"},
                         Case {"/srv/media/music/c.mp3", ""}, Case {"/srv", ""}, Case {"/srv/other/music", ""},
                         Case {"/srv/mediamusic", ""}}) {
        SCOPED_TRACE(c.path);
        const NodeRef found = InitialSelection::descendantNode(c.path, root);
        EXPECT_EQ(found ? found->path() : "", c.expected);
    }
    EXPECT_TRUE(InitialSelection::descendantNode("/srv/media", NodeRef()).isNull());
}

TEST(DescendantNode, TheFirstChildWithTheNameWins)
{
    // Duplicate names cannot come from a file system, but a tree from elsewhere may hold them.
    FileTreeBuilder builder("/r", "r", 0);
    // The file is the first child, so the lookup must return it and not look on for the directory
    // of the same name.
    builder.addFile(FileTreeBuilder::kRoot, "same", 9);
    const auto second = builder.addDirectory(FileTreeBuilder::kRoot, "same", 0);
    builder.addFile(second, "inner", 1);
    auto tree = std::move(builder).finish();
    const NodeRef found = InitialSelection::descendantNode("/r/same", NodeRef::root(tree));
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found->index(), tree->root().children()[0].index());
    EXPECT_FALSE(found->isDirectory());
}

TEST(DescendantNode, NamesAreBytes)
{
    // These bytes are not valid UTF-8, so a lookup that converted names to text could alter them
    // and miss the node.
    auto tree = makeTree("/r", {"caf\xe9/\xff\xfe=1"});
    const NodeRef found = InitialSelection::descendantNode("/r/caf\xe9/\xff\xfe", NodeRef::root(tree));
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found->size(), 1u);
}

} // namespace
