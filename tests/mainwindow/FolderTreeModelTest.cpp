#include "ControllerFixture.h"

#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/maps/TreemapColorPalette.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace mwtest;

namespace {

QStringList topNames(const FolderTreeModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.append(model.index(row, 0).data(FolderTreeModel::NameRole).toString());
    return names;
}

QColor paletteColour(std::size_t position)
{
    const RgbColor c = TreemapColorPalette::kDarkPalette[position % TreemapColorPalette::kDarkPalette.size()];
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

// A "/" tree whose top level mixes critical system folders with others (sizes give the order).
FileTreePtr slashTree()
{
    return makeTree("/", {"home/a=900", "usr/bin/ls=800", "data/x=700", "System/y=600", "srv/z=500",
                          "srv/System/inner=5", "mnt/m=400"});
}

TEST(FolderTree, HidesCriticalFoldersOnlyAtTheTopOfASlashRoot)
{
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.setRootNode(NodeRef::root(slashTree()));
    EXPECT_TRUE(model.showsHideSwitch());
    EXPECT_EQ(topNames(model), (QStringList {"home", "data", "srv", "mnt"}));

    model.setHideSystemRootFolders(false);
    EXPECT_EQ(topNames(model), (QStringList {"home", "usr", "data", "System", "srv", "mnt"}));
    EXPECT_TRUE(model.index(1, 0).data(FolderTreeModel::IsSystemCriticalRole).toBool());
    EXPECT_FALSE(model.index(0, 0).data(FolderTreeModel::IsSystemCriticalRole).toBool());
    // A "System" below the top level is never dropped or locked.
    const QModelIndex srv = model.index(4, 0);
    ASSERT_EQ(model.rowCount(srv), 2);
    EXPECT_EQ(model.index(1, 0, srv).data(FolderTreeModel::NameRole).toString(), "System");
    EXPECT_FALSE(model.index(1, 0, srv).data(FolderTreeModel::IsSystemCriticalRole).toBool());

    // Another root: no switch, nothing dropped even for critical names.
    model.setHideSystemRootFolders(true);
    model.setRootNode(NodeRef::root(makeTree("/home/me", {"usr/a=10", "System/b=5"})));
    EXPECT_FALSE(model.showsHideSwitch());
    EXPECT_EQ(topNames(model), (QStringList {"usr", "System"}));
    EXPECT_FALSE(model.index(0, 0).data(FolderTreeModel::IsSystemCriticalRole).toBool());
}

TEST(FolderTree, BarColoursFollowTheShownPositionOfTheTopLevelFolder)
{
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.setDark(true);
    model.setRootNode(NodeRef::root(slashTree()));
    const QModelIndex srv = model.index(2, 0); // home, data, srv, mnt
    ASSERT_EQ(srv.data(FolderTreeModel::NameRole).toString(), "srv");
    const QModelIndex inner = model.index(0, 0, srv);
    EXPECT_EQ(srv.data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(2));
    EXPECT_EQ(inner.data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(2));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setHideSystemRootFolders(false); // usr and System come back before srv: its colour moves
    const QModelIndex srvAgain = model.index(4, 0);
    ASSERT_EQ(srvAgain.data(FolderTreeModel::NameRole).toString(), "srv");
    EXPECT_EQ(srvAgain.data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(4));
    EXPECT_EQ(model.index(0, 0, srvAgain).data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(4));
    // The view is told about the opened folder's rows too, not only the top level.
    bool toldAboutChildren = false;
    for (const QList<QVariant>& args : changed)
        toldAboutChildren |= args[0].value<QModelIndex>().parent() == srvAgain;
    EXPECT_TRUE(toldAboutChildren);
}

TEST(FolderTree, NinthFolderReusesThePaletteAndFractionsStayInRange)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back("f" + std::to_string(i) + "/x=" + std::to_string(100 - i));
    entries.push_back("empty/");
    entries.push_back("zero/nothing=0");
    FolderTreeModel model;
    model.setDark(true);
    model.setRootNode(NodeRef::root(makeTree("/data", entries)));
    EXPECT_EQ(model.index(8, 0).data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(0));
    EXPECT_EQ(model.index(9, 0).data(FolderTreeModel::BarColorRole).value<QColor>(), paletteColour(1));
    const int rows = model.rowCount();
    const QModelIndex zero = model.index(rows - 1, 0).data(FolderTreeModel::NameRole).toString() == "zero"
        ? model.index(rows - 1, 0)
        : model.index(rows - 2, 0);
    ASSERT_EQ(zero.data(FolderTreeModel::NameRole).toString(), "zero");
    EXPECT_DOUBLE_EQ(zero.data(FolderTreeModel::FractionRole).toDouble(), 0.0); // a 2 px stub in the view
    EXPECT_DOUBLE_EQ(model.index(0, 0, zero).data(FolderTreeModel::FractionRole).toDouble(), 1.0); // parent of 0
    EXPECT_NEAR(model.index(0, 0).data(FolderTreeModel::FractionRole).toDouble(), 100.0 / 955.0, 1e-9);
    EXPECT_FALSE(model.hasChildren(model.index(rows - 1, 0)) && model.index(rows - 1, 0).data(
                     FolderTreeModel::NameRole).toString() == "empty");
}

TEST(FolderTree, HeaderTextsAndSelection)
{
    FolderTreeModel model;
    EXPECT_EQ(model.title(), "Vostrand");
    EXPECT_FALSE(model.hasRoot());
    EXPECT_FALSE(model.hasOutline());
    const FileTreePtr tree = makeTree("/data", {"a/b.txt=1500000", "c.txt=500000"});
    model.setRootNode(NodeRef::root(tree));
    EXPECT_EQ(model.title(), "data");
    EXPECT_EQ(model.totalsText(), "2 MB \u00b7 2 files");
    EXPECT_TRUE(model.hasOutline());
    model.setRootNode(NodeRef::root(makeTree("/empty", {})));
    EXPECT_FALSE(model.hasOutline()); // no children: the placeholder shows

    model.setRootNode(NodeRef::root(tree));
    const QModelIndex a = model.index(0, 0);
    const QModelIndex file = model.index(0, 0, a);
    QSignalSpy picked(&model, &FolderTreeModel::selectRequested);
    model.select(file.data(FolderTreeModel::NodeRole).value<NodeRef>());
    ASSERT_EQ(picked.count(), 1);
    const NodeRef chosen = picked[0][0].value<NodeRef>();
    EXPECT_EQ(chosen->path(), "/data/a/b.txt");
    model.setSelectedNode(chosen);
    EXPECT_TRUE(file.data(FolderTreeModel::IsSelectedRole).toBool());
    EXPECT_FALSE(a.data(FolderTreeModel::IsSelectedRole).toBool());
    EXPECT_EQ(model.indexOf(chosen), file);
    model.select(NodeRef::root(makeTree("/other", {"x=1"}))); // another tree's node selects nothing
    EXPECT_EQ(picked.count(), 1);
}

TEST(FolderTree, ANewRootResetsAndRowsAreMadeOnlyForOpenedFolders)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 40000; ++i)
        entries.push_back("wide/f" + std::to_string(i) + "=1");
    entries.push_back("names/<b>bold<b>\nline\xff=3");
    FolderTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setRootNode(NodeRef::root(makeTree("/data", entries)));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    const QModelIndex wide = model.index(0, 0);
    EXPECT_EQ(model.rowCount(wide), 40000);
    const QModelIndex last = model.index(39999, 0, wide);
    EXPECT_EQ(model.parent(last), wide);
    EXPECT_EQ(model.indexOf(last.data(FolderTreeModel::NodeRole).value<NodeRef>()), last);
    const QModelIndex names = model.index(1, 0);
    const QString hostile = model.index(0, 0, names).data(FolderTreeModel::NameRole).toString();
    EXPECT_TRUE(hostile.startsWith("<b>bold<b>")); // shown as written (the view uses plain text), no new line
    EXPECT_FALSE(hostile.contains('\n'));
}

} // namespace
