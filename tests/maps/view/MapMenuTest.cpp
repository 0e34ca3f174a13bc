/*
 * Checks the menu that MapMenu builds for a map node: which titles appear for files, folders and
 * collected items, and what choosing an entry does. titles() and choose() build the entries anew
 * on every call, so they see the collector as it is at that moment. State builds up within a test,
 * so the order of the steps counts: later checks rest on what earlier ones collected.
 */
#include "InteractionFixtures.h"
#include "Platform/LocalPath.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/maps/view/MapMenu.h"
#include "support/ItemMenuFixture.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

using namespace vostrand;
using interactiontest::nodeAt;

namespace {

// Stays invisible even after showAndActivate() and counts those calls, which is how a test sees
// that a preview was asked for.
struct HiddenSurface final : PreviewSurface {
    bool isVisible() const override { return false; }
    void showAndActivate() override { ++shows; }
    void reload() override {}
    void hide() override {}
    int shows = 0;
};

class MapMenuTest : public ::testing::Test, protected testsupport::ItemMenuFixture {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<HiddenSurface>();
        // The plain pointer has to be taken before the move on the next line empties owned. From
        // then on it is only borrowed and must not be deleted here.
        surface = owned.get();
        preview.setSurface(std::move(owned));
        // Answers at once with empty content, so a preview needs no file on disk; the scan tree's
        // paths are made up.
        preview.setLoadRunner([](const QByteArray&) { return QtFuture::makeReadyFuture(PreviewContent {}); });
    }

    std::vector<QString> titles(const NodeRef& node)
    {
        std::vector<QString> list;
        for (const CanvasMenuEntry& entry : MapMenu::entries(menu, node, select))
            list.push_back(entry.isSeparator ? QStringLiteral("-") : entry.title);
        return list;
    }
    void choose(const NodeRef& node, QLatin1String title)
    {
        // Returns right after the action, so at most one entry runs. A title that is not found
        // fails the test but lets it go on.
        for (const CanvasMenuEntry& entry : MapMenu::entries(menu, node, select)) {
            if (entry.title == title) {
                entry.action();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << title.data();
    }

    HiddenSurface* surface = nullptr;
    std::vector<NodeRef> selected;
    std::function<void(const NodeRef&)> select = [this](const NodeRef& n) { selected.push_back(n); };
    FileTreePtr tree = interactiontest::scanTree();
};

} // namespace

TEST_F(MapMenuTest, EntriesPerNodeKind)
{
    const std::vector<QString> plain {"Preview", "Show in File Manager", "-", "Add to Collector", "-", "Copy Path",
                                      "Copy Name"};
    std::vector<QString> folder = plain;
    // Index 4 is the second separator, so the zoom entry lands straight after "Add to Collector".
    folder.insert(folder.begin() + 4, QStringLiteral("Zoom Into Folder"));
    std::vector<QString> collected = plain;
    collected[3] = QStringLiteral("Remove from Collector");

    EXPECT_EQ(titles(nodeAt(tree, {"file.txt"})), plain);
    // An empty folder gets the same entries as a file, without the zoom.
    EXPECT_EQ(titles(nodeAt(tree, {"empty"})), plain);
    EXPECT_EQ(titles(nodeAt(tree, {"a"})), folder);
    collector.add("/scan/file.txt", CollectorItems::kSourceToolbar);
    EXPECT_EQ(titles(nodeAt(tree, {"file.txt"})), collected);
    // An "Other" tile or empty canvas resolves to no node.
    EXPECT_TRUE(titles(NodeRef()).empty());
}

TEST_F(MapMenuTest, EachActionDoesWhatItSays)
{
    const NodeRef deep = nodeAt(tree, {"a", "b", "c", "deep.txt"});
    const NodeRef a = nodeAt(tree, {"a"});

    choose(deep, ItemMenu::kPreview);
    QCoreApplication::processEvents();
    EXPECT_EQ(surface->shows, 1);
    EXPECT_EQ(preview.itemPath(0), QByteArray("/scan/a/b/c/deep.txt"));

    choose(deep, ItemMenu::kShowInFileManager);
    ASSERT_EQ(opener.opened.size(), 1);
    // The folder that holds the file is opened, not the file itself.
    EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("file:///scan/a/b/c")));

    choose(a, ItemMenu::kZoomIntoFolder);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], a);

    choose(deep, ItemMenu::kCopyPath);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/scan/a/b/c/deep.txt"));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/uri-list")),
              QByteArray("file:///scan/a/b/c/deep.txt\r\n"));
    choose(deep, ItemMenu::kCopyName);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("deep.txt"));

    // "Add" built before the item was collected elsewhere adds nothing and records nothing.
    const auto stale = MapMenu::entries(menu, deep, select);
    collector.add("/scan/a/b/c/deep.txt", CollectorItems::kSourceToolbar);
    // Index 3 is the collector entry, as in the plain list of the test above.
    stale[3].action();
    EXPECT_EQ(settings.collectorItems().size(), 1);
    choose(a, ItemMenu::kAddToCollector);
    EXPECT_EQ(settings.collectorItems().size(), 2);
    // One event comes from the toolbar add and one from adding the folder through the menu; the
    // stale entry leaves no third.
    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1], (testsupport::RecordedEvent {"collector_item_added", {{"source", "context_menu"}}}));

    // The title exists only because the file was collected above; removing it leaves the folder
    // alone.
    choose(deep, ItemMenu::kRemoveFromCollector);
    EXPECT_EQ(settings.collectorItems(), QList<QUrl> {LocalPath::urlFromBytes("/scan/a")});
}
