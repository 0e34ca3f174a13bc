#include "Vostrand/filetree/HeadlessReport.h"
#include "Vostrand/filetree/SubtreeWalker.h"
#include "filetree/ScanTestSupport.h"
#include "filetree/TreeInvariants.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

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
    void itemSkipped() override { ++skipped; }

    int events = 0;
    int skipped = 0;
    std::function<void(const WalkEntry&)> onFolder;
};

SubtreeWalker::Options defaults()
{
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
    listener.onFolder = [&](const WalkEntry& folder) {
        if (folder.name == "victim")
            testsupport::removeTree(std::string(folder.path));
    };
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.root(), FileTreeBuilder::kRoot), SubtreeWalker::Outcome::finished);
    const FileTreePtr tree = std::move(builder).finish();
    expectTreeInvariants(*tree);
    const FileNode* victim = child(tree->root(), "victim");
    ASSERT_TRUE(victim);
    EXPECT_EQ(victim->size(), 0u);
    EXPECT_TRUE(victim->children().empty());
    EXPECT_EQ(listener.skipped, 1);
    EXPECT_EQ(child(tree->root(), "keep")->fileCount(), 1);
}

TEST(SubtreeWalker, PackageRootFoldsEverythingIntoItsNode)
{
    TempTree t;
    t.file("Suite.app/a", std::string(10, 'a')).file("Suite.app/deep/b", std::string(20, 'b'));
    FileTreeBuilder builder(t.root(), "root", 0);
    const auto package = builder.addFile(FileTreeBuilder::kRoot, "Suite.app", 0);
    RecordingListener listener;
    SubtreeWalker walker(builder, listener, [] { return false; }, defaults());
    ASSERT_EQ(walker.walk(t.path("Suite.app"), package), SubtreeWalker::Outcome::finished);
    EXPECT_EQ(builder.ownSize(package), 30u);
}

TEST(SubtreeWalker, TenThousandLevelsNeedNoRecursionAndFewDescriptors)
{
    TempTree t(manyFoldersBase());
    DeepChain chain(t.root(), 10'000);
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    EXPECT_EQ(s.tree->root().directoryCount(), 10'000);
    EXPECT_EQ(s.tree->nodeCount(), 10'001u);
    EXPECT_EQ(s.tree->nodes().back().depth(), 10'000);
    HeadlessReport::Settings settings;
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
    const int levels = static_cast<int>(SubtreeWalker::kMaxOpenFolders) * 2;
    std::string path;
    for (int level = 0; level < levels; ++level) {
        for (int sibling = 0; sibling < 5; ++sibling)
            t.dir(path + "s" + std::to_string(sibling));
        path += "n/";
        t.dir(path.substr(0, path.size() - 1));
    }
    const Scanned s = scanTree(t.root());
    ASSERT_TRUE(s.tree);
    expectTreeInvariants(*s.tree);
    EXPECT_EQ(s.tree->root().directoryCount(), levels * 6);
    EXPECT_EQ(s.progress.skippedItems, 0);
}
