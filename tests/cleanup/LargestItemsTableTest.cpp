#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "support/ItemMenuFixture.h"
#include "support/ManualRunner.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

// A table over a tree of `temp`: the model, its queued background work, and the QML table it is shown in.
class LargestItemsTable : public ::testing::Test {
protected:
    // Roots the model at `tree` and shows the table once its rows are derived; then runs what the visible rows
    // asked for (their dates).
    bool show(const FileTreePtr& tree)
    {
        model.setRootNode(NodeRef::root(tree));
        jobs.runAll();
        const bool loaded =
            grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Cleanup/LargestItemsTable.qml")),
                      {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                       {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                      QSize(1000, 320));
        jobs.runAll();
        return loaded;
    }

    // Shows a tree of `count` files; the table's list of rows, or null when it could not be shown.
    QQuickItem* showFiles(int count)
    {
        FileTreeBuilder builder(temp.root(), "temp", 0);
        for (int i = 0; i < count; ++i)
            builder.addFile(FileTreeBuilder::kRoot, "file" + std::to_string(i) + ".bin", 1000 + i);
        if (!show(std::move(builder).finish())) {
            ADD_FAILURE() << grab.error().toStdString();
            return nullptr;
        }
        return grab.root()->findChild<QQuickItem*>(QStringLiteral("rows"));
    }

    testsupport::TempTree temp;
    testsupport::ItemMenuFixture services;
    testsupport::ManualRunner jobs;
    LargestItemsModel model {{services.menu, QByteArray::fromStdString(temp.root()), jobs.runner(), jobs.runner()}};
    Theme theme;
    testsupport::QmlGrab grab;
};

} // namespace

TEST_F(LargestItemsTable, ShowsRowsSortsFromTheHeaderAndOpensTheMenu)
{
    temp.file("Holiday.mkv", "v").file("notes <b>bold</b>.txt", "n").file("README", "r").dir("Projects");
    FileTreeBuilder builder(temp.root(), "temp", 0);
    builder.addFile(FileTreeBuilder::kRoot, "Holiday.mkv", 4'200'000'000);
    builder.addFile(FileTreeBuilder::kRoot, "notes <b>bold.txt", 12'000);
    builder.addFile(FileTreeBuilder::kRoot, "README", 900);
    const auto projects = builder.addDirectory(FileTreeBuilder::kRoot, "Projects", 0);
    builder.addFile(projects, "main.cpp", 30'000);
    builder.addFile(projects, "archive.tar.gz", 80'000'000);
    builder.addFile(FileTreeBuilder::kRoot, "cover.png", 2'500'000);
    const FileTreePtr tree = std::move(builder).finish();

    ASSERT_TRUE(show(tree)) << grab.error().toStdString();
    model.selectRow(1);
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    const QImage table = grab.grab();
    if (!shots.isEmpty())
        table.save(shots + QStringLiteral("/17-largest-items.png"));
    auto* rows = grab.root()->findChild<QQuickItem*>(QStringLiteral("rows"));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->property("count").toInt(), 5);
    EXPECT_EQ(rows->property("currentIndex").toInt(), 1);

    // A click on the Name header sorts by name.
    QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 13));
    jobs.runAll();
    EXPECT_EQ(model.sortColumn(), LargestItemsModel::NameColumn);
    EXPECT_EQ(model.rowNode(0)->name(), std::string_view("cover.png"));

    // A secondary click on a row opens its menu at the pointer.
    QTest::mouseClick(grab.window(), Qt::RightButton, Qt::NoModifier, QPoint(200, 26 + 38 + 19));
    EXPECT_EQ(model.menuModel()->count(), 7);
    const QImage withMenu = grab.grab();
    if (!shots.isEmpty())
        withMenu.save(shots + QStringLiteral("/17-largest-items-menu.png"));
}

TEST_F(LargestItemsTable, DoubleClickOnAFolderOpensItAndNothingElse)
{
    temp.dir("Projects").file("Projects/big.bin", "b").file("notes.txt", "n");
    FileTreeBuilder builder(temp.root(), "temp", 0);
    const auto projects = builder.addDirectory(FileTreeBuilder::kRoot, "Projects", 0);
    builder.addFile(projects, "big.bin", 5'000'000);
    builder.addFile(FileTreeBuilder::kRoot, "notes.txt", 1'000'000);
    const FileTreePtr tree = std::move(builder).finish();

    // The main window's part: a requested folder becomes the list's root before the user's second click lands.
    QStringList requested;
    QObject::connect(&model, &LargestItemsModel::selectRequested, [&](const NodeRef& node) {
        requested.append(QString::fromUtf8(node->name().data(), qsizetype(node->name().size())));
        model.setSelectedNode(node);
        if (node->isDirectory())
            model.setRootNode(node);
        jobs.runAll();
    });
    ASSERT_TRUE(show(tree)) << grab.error().toStdString();
    const QPoint firstRow(200, 26 + 19);
    const QPoint secondRow(200, 26 + 38 + 19);

    // Projects sits in the first row; once open, big.bin takes its place under the pointer.
    QTest::mouseDClick(grab.window(), Qt::LeftButton, Qt::NoModifier, firstRow);
    jobs.runAll();
    EXPECT_EQ(requested, QStringList {QStringLiteral("Projects")});
    EXPECT_TRUE(services.preview.latestPath().isEmpty());
    ASSERT_EQ(model.rowCount(), 1);

    // A double click on a file previews that file.
    model.setRootNode(NodeRef::root(tree));
    jobs.runAll();
    QTest::mouseDClick(grab.window(), Qt::LeftButton, Qt::NoModifier, secondRow);
    jobs.runAll();
    EXPECT_EQ(requested.last(), QStringLiteral("notes.txt"));
    EXPECT_EQ(services.preview.latestPath(), QByteArray::fromStdString(temp.path("notes.txt")));
}

// Hidden behind another view the table makes no rows, so a change of the shown folder costs it nothing; shown again
// it is where it was, unless its rows changed meanwhile.
TEST_F(LargestItemsTable, AHiddenTableMakesNoRowsAndComesBackWhereItWas)
{
    auto* rows = showFiles(60);
    ASSERT_NE(rows, nullptr);
    auto* table = grab.root();
    EXPECT_EQ(rows->property("count").toInt(), 60);

    rows->setProperty("contentY", 600.0);
    table->setVisible(false);
    EXPECT_EQ(rows->property("count").toInt(), 0);
    table->setVisible(true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rows->property("count").toInt() == 60; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return rows->property("contentY").toDouble() == 600.0; }))
        << rows->property("contentY").toDouble();

    table->setVisible(false);
    model.setFilterText(QStringLiteral("file1"));
    jobs.runAll();
    EXPECT_EQ(rows->property("count").toInt(), 0);
    table->setVisible(true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rows->property("count").toInt() == model.rowCount(); }));
    EXPECT_GT(model.rowCount(), 1);
    QTest::qWait(50);
    EXPECT_EQ(rows->property("contentY").toDouble(), 0.0); // new rows start at their top
}

// A switch to the list is two short frames: the first shows the table without rows, which come in the next ones;
// also when it is switched back while its rows still grow, with a release for the earlier showing still queued.
TEST_F(LargestItemsTable, ShownAgainItsRowsComeAfterTheFrameThatShowsIt)
{
    auto* rows = showFiles(20);
    ASSERT_NE(rows, nullptr);
    auto* table = grab.root();
    EXPECT_TRUE(testsupport::waitUntil([&] { return rows->property("count").toInt() == 20; }));

    // Per frame: whether it showed the table, and how many rows.
    std::vector<std::pair<bool, int>> frames;
    bool switchBackAtFirstRows = false;
    QObject::connect(grab.window(), &QQuickWindow::frameSwapped, grab.window(), [&] {
        frames.emplace_back(table->isVisible(), rows->property("count").toInt());
        if (switchBackAtFirstRows && frames.back().second > 0) {
            // This frame queued the next step of the rows' growth.
            switchBackAtFirstRows = false;
            table->setVisible(false);
            table->setVisible(true);
            frames.clear();
        }
    });
    for (const bool whileGrowing : {false, true, false, true}) {
        SCOPED_TRACE(whileGrowing ? "switched back while the rows grow" : "shown again");
        table->setVisible(false);
        EXPECT_EQ(rows->property("count").toInt(), 0);
        frames.clear();
        table->setVisible(true);
        switchBackAtFirstRows = whileGrowing;
        EXPECT_EQ(rows->property("count").toInt(), 0); // not made in the switch itself
        for (int i = 0; i < 50 && (frames.empty() || frames.back().second != 20); ++i) {
            grab.window()->requestUpdate();
            QTest::qWait(5);
        }
        EXPECT_FALSE(switchBackAtFirstRows);
        const auto first = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.first; });
        ASSERT_NE(first, frames.end());
        EXPECT_EQ(first->second, 0);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().second, 20);
    }
}
