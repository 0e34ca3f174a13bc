#include "ControllerFixture.h"

#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/core/TreemapColorPalette.h"

#include "support/ManualOneShotTimer.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <map>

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

// A view told that rows changed may read inside them at once (the model tester walks every level), which opens
// levels while the recolouring goes through the opened ones: each of those is still told exactly once.
TEST(FolderTree, EveryOpenedLevelIsRecolouredOnceWhileTheViewOpensMore)
{
    std::vector<std::string> entries;
    for (int top = 0; top < 12; ++top) {
        for (int sub = 0; sub < 4; ++sub)
            entries.push_back(QStringLiteral("t%1/s%2/f=%3").arg(top).arg(sub).arg(100 - top).toStdString());
    }
    FolderTreeModel model;
    model.setRootNode(NodeRef::root(makeTree("/data", entries)));
    ASSERT_EQ(model.rowCount(), 12);
    for (int top = 0; top < 12; ++top)
        ASSERT_TRUE(model.index(0, 0, model.index(top, 0)).isValid()); // opened, as an expanded row is

    std::map<QString, int> toldPerLevel; // the name of the level's folder ("" for the top level)
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
                         if (!roles.contains(FolderTreeModel::BarColorRole))
                             return;
                         ++toldPerLevel[first.parent().data(FolderTreeModel::NameRole).toString()];
                         for (int row = first.row(); row <= last.row(); ++row)
                             model.index(0, 0, model.index(row, 0, first.parent()));
                     });
    model.setDark(!model.dark());

    EXPECT_EQ(toldPerLevel[QString()], 1);
    for (int top = 0; top < 12; ++top) {
        const QString name = QStringLiteral("t%1").arg(top);
        EXPECT_EQ(toldPerLevel[name], 1) << name.toStdString();
    }
    EXPECT_EQ(toldPerLevel.size(), 13u) << "a level opened during the recolouring reads the new colours itself";
}

TEST(FolderTree, NinthFolderReusesThePaletteAndFractionsStayInRange)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back(std::string("f").append(std::to_string(i)).append("/x=").append(std::to_string(100 - i)));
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
    while (model.canFetchMore(wide)) // what the view's batches add up to
        model.fetchMore(wide);
    EXPECT_EQ(model.rowCount(wide), 40000);
    const QModelIndex last = model.index(39999, 0, wide);
    EXPECT_EQ(model.parent(last), wide);
    EXPECT_EQ(model.indexOf(last.data(FolderTreeModel::NodeRole).value<NodeRef>()), last);
    const QModelIndex names = model.index(1, 0);
    const QString hostile = model.index(0, 0, names).data(FolderTreeModel::NameRole).toString();
    EXPECT_TRUE(hostile.startsWith("<b>bold<b>")); // shown as written (the view uses plain text), no new line
    EXPECT_FALSE(hostile.contains('\n'));
}

// Batches of a wide level: the insertions the view is told about, in order. Once watched, the model tester checks
// every change (and, like a view opening everything, asks for every level); any complaint of it fails the test.
struct BatchedLevel {
    testsupport::ManualOneShotTimers timers;
    FolderTreeModel model {timers.factory()};
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<std::pair<int, int>> inserted; // first, last row of each insertion

    static inline QStringList complaints;
    static inline QtMessageHandler previous = nullptr;

    BatchedLevel()
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
        complaints.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QLatin1String("FAIL!")))
                complaints.append(text);
            previous(type, context, text);
        });
    }
    ~BatchedLevel()
    {
        tester.reset();
        qInstallMessageHandler(previous);
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
    }
    void watch()
    {
        tester = std::make_unique<QAbstractItemModelTester>(&model,
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // Runs the later batches, as the event loop would; returns how many insertions they made.
    int runBatches()
    {
        const std::size_t before = inserted.size();
        timers.advance(std::chrono::milliseconds(0));
        return static_cast<int>(inserted.size() - before);
    }
    // Scrolls to the end of a level as the view does: shows its last row, which asks for more while it continues;
    // returns how many batches came.
    int scrollThrough(const QModelIndex& parent)
    {
        int batches = 0;
        for (;;) {
            const int rows = model.rowCount(parent);
            const QModelIndex last = model.index(rows - 1, 0, parent);
            if (rows == 0 || !last.data(FolderTreeModel::ContinuesRole).toBool())
                return batches;
            model.showMoreAfter(last.data(FolderTreeModel::NodeRole).value<NodeRef>());
            const int added = runBatches();
            if (added != 1) {
                ADD_FAILURE() << "showing the last row brought " << added << " insertions";
                return batches;
            }
            batches += added;
        }
    }
};

std::vector<std::string> wideEntries(const std::string& folder, int count)
{
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(QStringLiteral("%1f%2=%3") // sizes keep the order
                              .arg(QString::fromStdString(folder))
                              .arg(i)
                              .arg(count - i)
                              .toStdString());
    return entries;
}

TEST(FolderTreeBatches, AWideFolderComesInBatchesAsTheViewScrollsToItsEnd)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    struct Case {
        int children;
        bool batched;
    };
    for (const Case c : {Case {batch, false}, Case {batch + 1, true}, Case {40000, true}}) {
        SCOPED_TRACE(c.children);
        BatchedLevel level;
        std::vector<std::string> entries = wideEntries("wide/", c.children);
        entries.push_back("small/x=1");
        level.model.setRootNode(NodeRef::root(makeTree("/data", entries)));
        const QModelIndex wide = level.model.index(0, 0);
        ASSERT_EQ(wide.data(FolderTreeModel::NameRole).toString(), "wide");
        EXPECT_TRUE(level.model.hasChildren(wide));
        if (!c.batched) {
            EXPECT_EQ(level.model.rowCount(wide), c.children); // whole at once
            EXPECT_FALSE(level.model.canFetchMore(wide));
            EXPECT_EQ(level.runBatches(), 0);
            continue;
        }
        // Nothing until the view opens it; then one batch, and no more until the view shows its last row.
        EXPECT_EQ(level.model.rowCount(wide), 0);
        ASSERT_TRUE(level.model.canFetchMore(wide));
        level.inserted.clear();
        level.model.fetchMore(wide);
        EXPECT_EQ(level.model.rowCount(wide), batch);
        EXPECT_FALSE(level.model.isFilling());
        EXPECT_EQ(level.runBatches(), 0);
        const NodeRef wideNode = wide.data(FolderTreeModel::NodeRole).value<NodeRef>();
        const NodeRef lastNode = wideNode.sibling(&wideNode->children().back());
        EXPECT_FALSE(level.model.indexOf(lastNode).isValid()); // its batch is not in yet
        // Only the level's last row so far continues, and only showing that one brings more.
        const QModelIndex lastShown = level.model.index(batch - 1, 0, wide);
        EXPECT_TRUE(lastShown.data(FolderTreeModel::ContinuesRole).toBool());
        EXPECT_FALSE(level.model.index(batch - 2, 0, wide).data(FolderTreeModel::ContinuesRole).toBool());
        level.model.showMoreAfter(level.model.index(batch - 2, 0, wide).data(FolderTreeModel::NodeRole).value<NodeRef>());
        EXPECT_FALSE(level.model.isFilling());
        QSignalSpy changed(&level.model, &QAbstractItemModel::dataChanged);
        EXPECT_EQ(level.scrollThrough(wide), (c.children + batch - 1) / batch - 1);
        EXPECT_FALSE(lastShown.data(FolderTreeModel::ContinuesRole).toBool());
        EXPECT_GE(changed.count(), 1); // the view hears that the old last row no longer continues
        EXPECT_EQ(level.model.rowCount(wide), c.children);
        EXPECT_FALSE(level.model.canFetchMore(wide));
        // Consecutive, in order, none larger than a batch.
        int next = 0;
        for (const auto& [first, last] : level.inserted) {
            EXPECT_EQ(first, next);
            EXPECT_LE(last - first + 1, batch);
            next = last + 1;
        }
        EXPECT_EQ(next, c.children);
        const QModelIndex last = level.model.indexOf(lastNode);
        ASSERT_TRUE(last.isValid());
        EXPECT_EQ(last.row(), c.children - 1);
        EXPECT_EQ(level.model.parent(last), wide);
        EXPECT_EQ(last.data(FolderTreeModel::NameRole).toString(), "f" + QString::number(c.children - 1));
    }
}

TEST(FolderTreeBatches, AWideTopLevelShowsItsFirstBatchWithTheNewRoot)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    constexpr int part = batch / 2; // a last batch that is not full
    level.model.setRootNode(NodeRef::root(makeTree("/data", wideEntries("", 2 * batch + part))));
    EXPECT_EQ(level.model.rowCount(), batch);
    EXPECT_TRUE(level.model.canFetchMore({}));
    EXPECT_EQ(level.runBatches(), 0);
    EXPECT_EQ(level.scrollThrough({}), 2);
    EXPECT_EQ(level.model.rowCount(), 2 * batch + part);
    const std::vector<std::pair<int, int>> later {{batch, 2 * batch - 1}, {2 * batch, 2 * batch + part - 1}};
    EXPECT_EQ(level.inserted, later);

    // A new root drops what the old one had still to come.
    level.model.setRootNode(NodeRef::root(makeTree("/data", wideEntries("", 2 * batch))));
    level.model.showMoreAfter(level.model.index(batch - 1, 0).data(FolderTreeModel::NodeRole).value<NodeRef>());
    ASSERT_TRUE(level.model.isFilling());
    level.model.setRootNode(NodeRef::root(makeTree("/other", {"a=1"})));
    level.inserted.clear();
    EXPECT_FALSE(level.model.isFilling());
    level.runBatches();
    EXPECT_TRUE(level.inserted.empty());
    EXPECT_EQ(level.model.rowCount(), 1);
}

TEST(FolderTreeBatches, TheHideSwitchBringsInTheWholeTopLevelFirst)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    std::vector<std::string> entries = wideEntries("", batch + 200);
    entries.push_back("usr/bin/ls=0"); // critical, the smallest: last
    level.model.setRootNode(NodeRef::root(makeTree("/", entries)));
    EXPECT_EQ(level.model.rowCount(), batch);
    level.model.setHideSystemRootFolders(false);
    EXPECT_FALSE(level.model.isFilling());
    ASSERT_EQ(level.model.rowCount(), batch + 201);
    EXPECT_EQ(level.model.index(batch + 200, 0).data(FolderTreeModel::NameRole).toString(), "usr");
    EXPECT_EQ(level.runBatches(), 0);
    level.model.setHideSystemRootFolders(true);
    EXPECT_EQ(level.model.rowCount(), batch + 200);
}

// Only a "/" root leaves folders out: under any other the switch neither brings in the rest of a wide top level at
// once nor moves a row, and a row's node is its child's position.
TEST(FolderTreeBatches, TheHideSwitchLeavesTheTopLevelOfAFolderRootAsItIs)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    std::vector<std::string> entries = wideEntries("", batch + 200);
    entries.push_back("usr/bin/ls=0"); // a critical name at the top of "/": here an ordinary folder, the last row
    const FileTreePtr tree = makeTree("/data", entries);
    level.model.setRootNode(NodeRef::root(tree));
    ASSERT_EQ(level.model.rowCount(), batch);
    QSignalSpy removed(&level.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&level.model, &QAbstractItemModel::modelReset);
    level.inserted.clear();
    for (const bool hide : {false, true, false}) {
        level.model.setHideSystemRootFolders(hide);
        EXPECT_EQ(level.model.rowCount(), batch);
        EXPECT_FALSE(level.model.isFilling());
    }
    EXPECT_TRUE(level.inserted.empty());
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(level.scrollThrough({}), 1);
    ASSERT_EQ(level.model.rowCount(), batch + 201);
    const NodeRef usr = NodeRef::root(tree).sibling(&tree->root().children().back());
    const QModelIndex last = level.model.indexOf(usr);
    ASSERT_TRUE(last.isValid());
    EXPECT_EQ(last.row(), batch + 200);
    EXPECT_EQ(last.data(FolderTreeModel::NameRole).toString(), "usr");
    EXPECT_EQ(level.model.index(batch + 200, 0), last);
}

TEST(FolderTreeBatches, ASelectionDeepInAWideLevelShowsOnceTheViewScrollsToIt)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    const FileTreePtr tree = makeTree("/data", wideEntries("wide/", 3 * batch));
    level.model.setRootNode(NodeRef::root(tree));
    const QModelIndex wide = level.model.index(0, 0);
    const NodeRef wideNode = wide.data(FolderTreeModel::NodeRole).value<NodeRef>();
    constexpr int farRow = 2 * batch + batch / 2; // in the third batch
    const NodeRef far = wideNode.sibling(&wideNode->children()[farRow]);
    QSignalSpy changed(&level.model, &QAbstractItemModel::dataChanged);
    level.model.setSelectedNode(far);
    EXPECT_EQ(changed.count(), 0); // no row to tell about
    EXPECT_FALSE(level.model.indexOf(far).isValid());
    level.model.fetchMore(wide);
    EXPECT_FALSE(level.model.indexOf(far).isValid());
    level.scrollThrough(wide);
    const QModelIndex row = level.model.indexOf(far);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.row(), farRow);
    EXPECT_TRUE(row.data(FolderTreeModel::IsSelectedRole).toBool());
}

TEST(FolderTreeBatches, BatchesOfAFolderWhoseRowWentAwayStop)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    std::vector<std::string> entries = wideEntries("usr/", 3 * batch);
    entries.push_back("home/a=1");
    level.model.setRootNode(NodeRef::root(makeTree("/", entries)));
    level.model.setHideSystemRootFolders(false);
    const QModelIndex usr = level.model.index(0, 0);
    ASSERT_EQ(usr.data(FolderTreeModel::NameRole).toString(), "usr");
    level.model.fetchMore(usr);
    level.model.showMoreAfter(level.model.index(batch - 1, 0, usr).data(FolderTreeModel::NodeRole).value<NodeRef>());
    ASSERT_TRUE(level.model.isFilling());
    level.model.setHideSystemRootFolders(true); // "usr" leaves the outline with batches to come
    level.inserted.clear();
    level.runBatches();
    EXPECT_TRUE(level.inserted.empty());
    EXPECT_FALSE(level.model.isFilling());
    ASSERT_EQ(level.model.rowCount(), 1);
    EXPECT_EQ(level.model.index(0, 0).data(FolderTreeModel::NameRole).toString(), "home");
}

TEST(FolderTreeBatches, EveryBatchKeepsTheModelConsistent)
{
    // The tester opens every level it sees, also while the view hears of another change.
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    BatchedLevel level;
    level.watch();
    std::vector<std::string> entries = wideEntries("", 2 * batch + 1);
    for (const std::string& deeper : wideEntries("big/inner/", batch + 300))
        entries.push_back(deeper);
    level.model.setRootNode(NodeRef::root(makeTree("/", entries)));
    level.runBatches();
    level.scrollThrough({});
    EXPECT_FALSE(level.model.isFilling());
    ASSERT_EQ(level.model.rowCount(), 2 * batch + 2);
    const QModelIndex big = level.model.index(0, 0); // the largest
    ASSERT_EQ(big.data(FolderTreeModel::NameRole).toString(), "big");
    const QModelIndex inner = level.model.index(0, 0, big);
    level.scrollThrough(inner);
    EXPECT_EQ(level.model.rowCount(inner), batch + 300);
    level.model.setHideSystemRootFolders(false);
    level.model.setRootNode(NodeRef::root(makeTree("/", wideEntries("usr/", 2 * batch))));
    level.runBatches();
    level.scrollThrough(level.model.index(0, 0));
    EXPECT_EQ(level.model.rowCount(level.model.index(0, 0)), 2 * batch);
}

} // namespace
