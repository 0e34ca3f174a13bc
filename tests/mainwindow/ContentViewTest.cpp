#include "PanesFixture.h"

#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/core/QuickRuntime.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/maps/view/SunburstItem.h"
#include "Vostrand/maps/view/TreemapItem.h"
#include "support/QmlGrab.h"

#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace mwtest;

namespace {

// Every item below `item` in the visual tree (views parent their delegates visually only).
QList<QQuickItem*> allItems(QQuickItem* item)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : item->childItems()) {
        found.append(child);
        found.append(allItems(child));
    }
    return found;
}

// Holds every thread of the global pool until released (or destroyed), so that work started meanwhile waits. The
// holding jobs own the semaphores they wait on: released, they may still be inside them after this is gone.
class PoolHold {
public:
    ~PoolHold() { release(); }

    // False when the pool's threads could not all be taken.
    bool hold()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            pool->start([gates = m_gates] {
                gates->held.release();
                gates->open.acquire();
            });
        }
        m_count = threads;
        return m_gates->held.tryAcquire(threads, 60000);
    }

    void release()
    {
        m_gates->open.release(m_count);
        m_count = 0;
    }

private:
    struct Gates {
        QSemaphore held;
        QSemaphore open;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_count = 0;
};

class ContentViewTest : public PanesTest {
protected:
    ContentViewTest() : grab(std::make_unique<testsupport::QmlGrab>()) {}
    ~ContentViewTest() override { grab.reset(); }

    bool load(const QVariantMap& extra = {})
    {
        theme.follow(*settings);
        QVariantMap properties {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller.get())},
                                {QStringLiteral("panes"), QVariant::fromValue<QObject*>(panes.get())},
                                {QStringLiteral("settings"), QVariant::fromValue<QObject*>(settings.get())},
                                {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}};
        properties.insert(extra);
        const bool ok = grab->load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/MainWindow/ContentView.qml")), properties,
                                   QSize(1400, 900));
        if (!ok)
            ADD_FAILURE() << grab->error().toStdString();
        return ok;
    }

    template <typename T = QObject>
    T* find(const char* name)
    {
        QObject* found = grab->root()->findChild<QObject*>(QLatin1String(name));
        if (!found)
            found = grab->window()->findChild<QObject*>(QLatin1String(name));
        return qobject_cast<T*>(found);
    }

    bool shown(const char* name)
    {
        auto* item = find<QQuickItem>(name);
        return item && item->isVisible();
    }

    // Switches a window showing a folder of 80 items to the list, its rows derived after `framesBeforeTheRows`
    // frames laid out meanwhile, and checks every presented frame until the rows fill the list.
    void switchToTheListOf80Items(int framesBeforeTheRows)
    {
        std::vector<std::string> entries;
        for (int i = 0; i < 80; ++i)
            entries.push_back(std::string("f").append(std::to_string(i)).append("=").append(std::to_string(1000 - i)));
        makePanes(ReviewLaunchMode::Onboarding);
        ASSERT_TRUE(load());
        show(makeTree("/data", entries));
        auto* table = find<QQuickItem>("listView");
        auto* rows = find<QQuickItem>("rows");
        ASSERT_TRUE(table && rows);
        // Without rows made ahead in the background, what a frame shows is what the list made for it.
        rows->setProperty("cacheBuffer", 0);
        auto* content = rows->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(content);
        const int rowHeight = table->property("rowHeight").toInt();
        const int perFrame = table->property("rowsPerFrame").toInt();
        const int first = table->property("firstRows").toInt();
        ASSERT_GT(rowHeight, 0);
        ASSERT_GT(perFrame, 0);
        ASSERT_GT(first, 0);

        // What each presented frame showed, and how many frames were laid out (presented or not).
        struct Frame {
            int rows;
            qreal height;
        };
        std::vector<Frame> frames;
        int laidOut = 0;
        QObject::connect(grab->window(), &QQuickWindow::frameSwapped, table, [&] {
            if (table->isVisible())
                frames.push_back({int(content->childItems().size()), rows->height()});
        });
        QObject::connect(grab->window(), &QQuickWindow::afterAnimating, table, [&] { ++laidOut; });

        // The list's rows are derived on the global pool: held, it derives them only when the test lets it.
        PoolHold hold;
        if (framesBeforeTheRows > 0) {
            ASSERT_TRUE(hold.hold());
        }
        settings->setViewMode(ViewMode::List);
        for (int i = 0; i < framesBeforeTheRows; ++i) {
            const int before = laidOut;
            grab->window()->requestUpdate();
            ASSERT_TRUE(waitUntil([&] { return laidOut > before; }));
        }
        if (framesBeforeTheRows > 0) {
            EXPECT_TRUE(panes->largestItems()->isDeriving());
        }
        hold.release();

        const qreal fullHeight = table->height() - rows->y();
        ASSERT_GT(fullHeight, perFrame * rowHeight); // more than one frame's rows
        const int screenful = int(fullHeight) / rowHeight;
        // Each step of the growth asks for the next frame: the frames come by themselves.
        ASSERT_TRUE(waitUntil(
            [&] { return !frames.empty() && frames.back().rows >= screenful && frames.back().height == fullHeight; },
            60000));
        EXPECT_EQ(frames.front().rows, 0); // the frame that first shows the table
        // A list view also makes the row that starts at its lower edge.
        const auto firstWithRows =
            std::find_if(frames.begin(), frames.end(), [](const Frame& f) { return f.rows > 0; });
        ASSERT_NE(firstWithRows, frames.end());
        EXPECT_LE(firstWithRows->rows, first + 1);
        for (std::size_t i = 1; i < frames.size(); ++i)
            EXPECT_LE(frames[i].rows - frames[i - 1].rows, perFrame + 1) << "frame " << i;
    }

    Theme theme;
    std::unique_ptr<testsupport::QmlGrab> grab;
};

TEST_F(ContentViewTest, TheLaunchScanShowsTheOverlayAndStatusThenTheTreeInEveryPane)
{
    makePanes();
    ASSERT_TRUE(load());
    EXPECT_TRUE(sheets().didAutoStartScan()); // the view's appearance runs the launch
    ASSERT_TRUE(waitForCalls(1));
    settle();
    // First scan, no tree yet: the overlay over an empty filler, no empty state, the sidebar scanning.
    EXPECT_TRUE(shown("scanningOverlay"));
    EXPECT_FALSE(shown("emptyState"));
    EXPECT_FALSE(shown("treeViews"));
    EXPECT_TRUE(shown("scanningPlaceholder"));
    EXPECT_EQ(find("statusText")->property("text").toString(), "Scanning... 0 items");

    lastCall().sink.finish(ScanCompleted {makeTree("/", {"home/user/a=2048", "usr/b=10"})});
    settle();
    EXPECT_FALSE(shown("scanningOverlay"));
    EXPECT_TRUE(shown("treeViews"));
    EXPECT_TRUE(shown("treemap"));
    EXPECT_TRUE(shown("statusSummary"));
    EXPECT_EQ(find("statusFiles")->property("text").toString(), "2");
    EXPECT_TRUE(shown("outline"));
    EXPECT_TRUE(shown("hideSystemFolders")); // a "/" root
}

// A whole-drive tree with the critical folders shown: each of their rows carries its lock, drawn, and no other row
// has one.
TEST_F(ContentViewTest, TheSidebarDrawsTheLockOnEveryCriticalFolderItShows)
{
    makePanes(ReviewLaunchMode::Onboarding);
    ASSERT_TRUE(load());
    show(makeTree("/", {"home/user/a=4096", "usr/lib/b=2048", "data/c=1024", "etc/d=512", "boot/e=256"}));
    auto* outline = find<QQuickItem>("outline");
    auto* hideSwitch = find<QQuickItem>("hideSystemFolders");
    ASSERT_TRUE(outline && hideSwitch && hideSwitch->isVisible());
    ASSERT_TRUE(settings->hideSystemRootFolders());

    // The outline's rows by name, each with its lock when it has one.
    struct Row {
        QQuickItem* item = nullptr;
        QQuickItem* lock = nullptr;
    };
    const auto rows = [&] {
        std::map<QString, Row> found;
        for (int row = 0; row < outline->property("rows").toInt(); ++row) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(outline, "itemAtCell", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(QPoint, QPoint(0, row)));
            if (!item)
                continue;
            Row shown {item, nullptr};
            QString name;
            for (QQuickItem* child : allItems(item)) {
                if (child->objectName() == QLatin1String("lock"))
                    shown.lock = child;
                else if (child->objectName() == QLatin1String("rowName"))
                    name = child->property("text").toString();
            }
            found[name] = shown;
        }
        return found;
    };
    const auto names = [&] {
        QStringList shown;
        for (const auto& [name, row] : rows())
            shown.append(name);
        return shown;
    };
    const auto frame = [&] {
        grab->grab();
        settle();
    };
    ASSERT_TRUE(waitUntil([&] {
        frame();
        return names() == QStringList({"data", "home"});
    }));

    grab->click(hideSwitch);
    EXPECT_FALSE(settings->hideSystemRootFolders());
    ASSERT_TRUE(waitUntil([&] {
        frame();
        return names() == QStringList({"boot", "data", "etc", "home", "usr"});
    }));
    const QImage picture = grab->grab();
    const std::map<QString, Row> shown = rows();
    for (const char* plain : {"data", "home"}) {
        const QQuickItem* lock = shown.at(QString::fromLatin1(plain)).lock;
        EXPECT_TRUE(!lock || !lock->isVisible()) << plain;
    }

    // Where a row's lock is drawn, in the picture; the same place on a row without one shows only the background.
    const auto placeOnRow = [](const QQuickItem* lock, const QQuickItem* lockRow, const QQuickItem* row) {
        const QRectF own = lock->mapRectToScene(QRectF(0, 0, lock->width(), lock->height()));
        return own.translated(0, row->mapToScene(QPointF()).y() - lockRow->mapToScene(QPointF()).y()).toAlignedRect();
    };
    for (const char* critical : {"boot", "etc", "usr"}) {
        SCOPED_TRACE(critical);
        const Row& row = shown.at(QString::fromLatin1(critical));
        ASSERT_TRUE(row.lock);
        EXPECT_TRUE(row.lock->isVisible());
        ASSERT_GT(row.lock->width(), 0);
        ASSERT_GT(row.lock->height(), 0);
        const QRect place = placeOnRow(row.lock, row.item, row.item);
        const QRect plain = placeOnRow(row.lock, row.item, shown.at("data").item);
        ASSERT_TRUE(picture.rect().contains(place) && picture.rect().contains(plain));
        const QRgb background = picture.pixel(plain.topLeft());
        int inked = 0;
        for (int y = 0; y < place.height(); ++y) {
            for (int x = 0; x < place.width(); ++x) {
                EXPECT_EQ(picture.pixel(plain.topLeft() + QPoint(x, y)), background) << "no lock on a plain row";
                inked += picture.pixel(place.topLeft() + QPoint(x, y)) != background;
            }
        }
        EXPECT_GE(inked, place.width() * place.height() / 4) << "the lock is drawn";
    }
}

TEST_F(ContentViewTest, TheSidebarBringsAWideFolderInAsItScrollsAndEveryRowByItsEnd)
{
    constexpr int batch = FolderTreeModel::kRowsPerBatch;
    constexpr int total = 3 * batch + 17;
    std::vector<std::string> entries;
    for (int i = 0; i < total; ++i)
        entries.push_back("wide/f" + std::to_string(i) + "=" + std::to_string(total - i)); // sizes keep the order
    entries.push_back("small/a=1");
    makePanes(ReviewLaunchMode::Onboarding);
    ASSERT_TRUE(load());
    show(makeTree("/data", entries));
    auto* outline = find<QQuickItem>("outline");
    ASSERT_TRUE(outline && outline->isVisible());
    FolderTreeModel& model = *panes->folderTree();
    const QModelIndex wide = model.index(0, 0);
    ASSERT_EQ(wide.data(FolderTreeModel::NameRole).toString(), "wide");

    // A frame lays the view out (its rows are made while it polishes).
    const auto frame = [&] {
        grab->grab();
        settle();
    };
    QMetaObject::invokeMethod(outline, "expand", Q_ARG(int, 0));
    frame();
    frame();
    EXPECT_EQ(model.rowCount(wide), batch); // the rows on screen are far from the first batch's end

    // Scrolled to the end of what it has, the view asks for the next batch, until the last row is in.
    for (int step = 0; step < 10 && model.rowCount(wide) < total; ++step) {
        frame();
        outline->setProperty("contentY", outline->property("contentHeight").toReal() - outline->height());
        frame();
    }
    EXPECT_EQ(model.rowCount(wide), total);
    const NodeRef last = wide.data(FolderTreeModel::NodeRole).value<NodeRef>();
    EXPECT_TRUE(model.indexOf(last.sibling(&last->children().back())).isValid());
}

TEST_F(ContentViewTest, ANewTreesRowsComeTheFrameAfterTheWindowFirstShowsIt)
{
    makePanes(ReviewLaunchMode::Onboarding);
    ASSERT_TRUE(load());
    auto* outline = find<QQuickItem>("outline");
    auto* title = find("sidebarTitle");
    ASSERT_TRUE(outline && title);
    // What each frame showed: the sidebar's title and the names on the outline's rows.
    struct Frame {
        QString title;
        QStringList rows;
    };
    std::vector<Frame> frames;
    QObject::connect(grab->window(), &QQuickWindow::frameSwapped, grab->window(), [&] {
        QStringList rows;
        for (int row = 0; row < outline->property("rows").toInt(); ++row) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(outline, "itemAtCell", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(QPoint, QPoint(0, row)));
            auto* name = item ? item->findChild<QQuickItem*>(QStringLiteral("rowName")) : nullptr;
            rows.append(name ? name->property("text").toString() : QStringLiteral("(no row)"));
        }
        frames.push_back({title->property("text").toString(), rows});
    });
    const auto framesUntil = [&](const QStringList& rows) {
        for (int i = 0; i < 50 && (frames.empty() || frames.back().rows != rows); ++i) {
            grab->window()->requestUpdate();
            QTest::qWait(5);
        }
    };

    struct Case {
        const char* what;
        const char* root;
        std::vector<std::string> entries;
        QStringList rows;
    };
    const Case cases[] = {
        {"a first tree", "/data", {"alpha/a=30", "beta/b=20", "gamma=10"}, {"alpha", "beta", "gamma"}},
        {"another tree", "/other", {"delta/d=7", "alpha/a=5"}, {"delta", "alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.clear();
        show(makeTree(c.root, c.entries));
        framesUntil(c.rows);
        const QString shownTitle = QString::fromUtf8(c.root).mid(1);
        const auto first = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.title == shownTitle; });
        ASSERT_NE(first, frames.end());
        EXPECT_EQ(first->rows, QStringList()); // neither the new tree's rows nor the old one's
        EXPECT_EQ(frames.back().rows, c.rows);
    }
}

TEST_F(ContentViewTest, TheEmptyStateShowsWithoutATreeExceptWhileScanning)
{
    makePanes(ReviewLaunchMode::Onboarding); // the launch shows the sheet and scans nothing
    ASSERT_TRUE(load());
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_TRUE(shown("noScanPlaceholder"));
    EXPECT_EQ(find("statusText")->property("text").toString(), "Ready to scan");

    session().requestScan(fileUrl("/data"));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_FALSE(shown("emptyState"));
    EXPECT_TRUE(shown("scanningOverlay"));

    lastCall().sink.finish(ScanError {"The folder is gone", false});
    settle();
    EXPECT_TRUE(shown("emptyState"));
    EXPECT_FALSE(shown("scanningOverlay"));
    EXPECT_EQ(find("statusText")->property("text").toString(), "Scan failed: The folder is gone");
}

TEST_F(ContentViewTest, HiddenViewsStayAliveWithTheirStateAcrossModeSwitches)
{
    makePanes();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitForCalls(1));
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a/x.txt=30", "b/y.txt=20", "c.txt=5"})});
    settle();
    QObject* treemap = find("treemap");
    QObject* list = find("listView");
    ASSERT_TRUE(treemap && list);

    settings->setViewMode(ViewMode::List);
    EXPECT_TRUE(shown("listView"));
    EXPECT_FALSE(shown("treemap"));
    EXPECT_FALSE(treemap->property("interactive").toBool());
    panes->largestItems()->sortBy(LargestItemsModel::NameColumn);
    const int sortColumn = panes->largestItems()->sortColumn();

    settings->setViewMode(ViewMode::Sunburst);
    EXPECT_TRUE(shown("sunburst"));
    settings->setViewMode(ViewMode::Duplicates);
    EXPECT_TRUE(shown("duplicatesView"));
    settings->setViewMode(ViewMode::List);
    EXPECT_EQ(find("treemap"), treemap); // the same items, never rebuilt
    EXPECT_EQ(find("listView"), list);
    EXPECT_EQ(panes->largestItems()->sortColumn(), sortColumn);
    EXPECT_EQ(find("treemap")->property("scanRoot").value<NodeRef>(), session().rootNode()); // inputs go on

    // The sunburst and the list show the selection's nearest folder; the treemap keeps the root.
    const NodeRef file = session().rootNode().sibling(&session().rootNode()->children()[0].children()[0]);
    selection().select(file);
    EXPECT_EQ(find("sunburst")->property("root").value<NodeRef>(), file.parent());
    EXPECT_EQ(panes->largestItems()->rootNode(), file.parent());
    EXPECT_EQ(find("treemap")->property("scanRoot").value<NodeRef>(), session().rootNode());
}

// A switch to the list shows the table first and then lets its rows in a batch a frame until they fill it, also when
// the rows are derived only after the table shows (as on a busy machine): the list grows from rows it has made, so
// no frame makes more than one batch, whenever the rows arrive.
TEST_F(ContentViewTest, TheListMakesItsRowsAFewAFrameUntilTheyFillIt)
{
    switchToTheListOf80Items(0);
}

TEST_F(ContentViewTest, TheListMakesItsRowsAFewAFrameAlsoWhenTheyAreDerivedAfterItShows)
{
    switchToTheListOf80Items(3);
}

TEST_F(ContentViewTest, MapClicksAreRequestsTheSelectionAnswersAndBothMapsShow)
{
    makePanes();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitForCalls(1));
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a/x.txt=300", "a/z.txt=200", "b/y.txt=200", "c.txt=50"})});
    settle();
    QObject* treemapView = find("treemap");
    QObject* sunburstView = find("sunburst");
    ASSERT_TRUE(treemapView && sunburstView);
    auto* treemap = treemapView->property("chart").value<TreemapItem*>();
    auto* sunburst = sunburstView->property("chart").value<SunburstItem*>();
    ASSERT_TRUE(treemap && sunburst);
    ASSERT_TRUE(waitUntil([&] { return treemap->hasTiles() && !treemap->isLayingOut(); }));
    QSignalSpy treemapRequests(treemapView, SIGNAL(selectRequested(QVariant)));
    QSignalSpy sunburstRequests(sunburstView, SIGNAL(selectRequested(QVariant)));

    const NodeRef root = session().rootNode();
    const NodeRef file = root.sibling(&root->children()[0].children()[0]); // a/x.txt, the largest leaf
    std::optional<QPointF> onFile;
    for (const TileRect& tile : treemap->tiles()) {
        if (tile.nodeID == file.id() && tile.isLeaf)
            onFile = QPointF(tile.rect.x + tile.rect.width / 2, tile.rect.y + tile.rect.height / 2);
    }
    ASSERT_TRUE(onFile);
    QTest::mouseClick(grab->window(), Qt::LeftButton, Qt::NoModifier, treemap->mapToScene(*onFile).toPoint());
    ASSERT_EQ(treemapRequests.count(), 1);
    EXPECT_EQ(treemapRequests.at(0).at(0).value<NodeRef>(), file);
    EXPECT_EQ(selection().selectedNode(), file);
    EXPECT_EQ(selection().hoveredNode(), file);
    EXPECT_EQ(selection().lastSelection(), file); // recorded like any other selection change
    EXPECT_EQ(treemap->selectedNode(), file);
    EXPECT_EQ(sunburst->selectedNode(), file);

    // The sunburst shows the selection's folder; its centre disc asks for that folder's parent.
    settings->setViewMode(ViewMode::Sunburst);
    ASSERT_TRUE(waitUntil([&] { return sunburst->hasSegments() && !sunburst->isLayingOut(); }));
    ASSERT_EQ(sunburst->root(), file.parent());
    const QPointF center(sunburst->geometry()->center.x, sunburst->geometry()->center.y);
    QTest::mouseClick(grab->window(), Qt::LeftButton, Qt::NoModifier, sunburst->mapToScene(center).toPoint());
    ASSERT_EQ(sunburstRequests.count(), 1);
    EXPECT_EQ(selection().selectedNode(), root);
    EXPECT_EQ(treemap->selectedNode(), root);
    EXPECT_EQ(sunburst->selectedNode(), root);
    EXPECT_EQ(treemapRequests.count(), 1); // the hidden treemap takes no input

    // A selection from elsewhere reaches both maps the same way.
    selection().select(file);
    EXPECT_EQ(treemap->selectedNode(), file);
    EXPECT_EQ(sunburst->selectedNode(), file);
}

TEST_F(ContentViewTest, OutsideNamesArePlainText)
{
    makePanes();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitForCalls(1));
    const std::string hostile = "<b>bold</b>\nline\xff\xfe";
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {hostile + "/x=10", "<i>y</i>=5"})});
    // The texts that show the names; the sidebar's rows come a frame after the tree.
    const auto namesShown = [&] {
        QList<QQuickItem*> texts;
        for (QQuickItem* item : allItems(grab->window()->contentItem())) {
            const QString text = item->inherits("QQuickText") ? item->property("text").toString() : QString();
            if (text.contains(QStringLiteral("<b>")) || text.contains(QStringLiteral("<i>")))
                texts.append(item);
        }
        return texts;
    };
    for (int frame = 0; frame < 20 && namesShown().size() < 2; ++frame) {
        grab->grab();
        settle();
    }
    const QList<QQuickItem*> texts = namesShown();
    for (QQuickItem* item : texts) {
        EXPECT_EQ(item->property("textFormat").toInt(), int(Qt::PlainText))
            << item->property("text").toString().toStdString();
    }
    EXPECT_GE(texts.size(), 2); // the sidebar's rows at least
}

TEST_F(ContentViewTest, TheAlertAndTheAccessSheetOpenAndAnswerThroughTheController)
{
    makePanes(ReviewLaunchMode::Onboarding);
    ASSERT_TRUE(load());
    sheets().closeOnboarding();
    session().requestScan(fileUrl("/data/a"));
    session().requestScan(fileUrl("/data/<i>b</i>"));
    auto* alert = find("scanInProgressAlert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("visible").toBool());
    QMetaObject::invokeMethod(alert, "close");
    EXPECT_TRUE(waitUntil([&] { return session().pendingScanRequest().isEmpty(); }));

    sheets().presentProtectedOverlay(QStringLiteral("your full drive"));
    auto* sheet = find("protectedFolderOverlay");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_EQ(find("fdaHeadline")->property("text").toString(), "Show your full drive in your sunburst");
    QMetaObject::invokeMethod(sheet, "close");
    EXPECT_TRUE(waitUntil([&] { return !sheets().showProtectedOverlay(); }));
    sheets().presentProtectedOverlay(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return sheet->property("visible").toBool(); })); // opens again after a close
}

// The window is made with the view it shows only: the other views follow its first frame without being asked for,
// and each dialog is made when it first opens, then answers as before.
TEST_F(ContentViewTest, TheHiddenViewsFollowTheFirstFrameAndTheDialogsTheirFirstOpening)
{
    settings->setViewMode(ViewMode::Sunburst);
    makePanes();
    ASSERT_TRUE(load({{QStringLiteral("itemMenu"), QVariant::fromValue<QObject*>(&menus.menu)}}));
    EXPECT_TRUE(find("sunburst"));
    for (const char* dialog : {"scanInProgressAlert", "protectedFolderOverlay", "folderChooser", "menuNotice"})
        EXPECT_FALSE(find(dialog)) << dialog;
    ASSERT_TRUE(waitUntil([&] { return find("treemap") && find("listView") && find("duplicatesView"); }));
    ASSERT_TRUE(waitForCalls(1));
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a/x.txt=30", "b/y.txt=20"})});
    settle();
    EXPECT_TRUE(shown("sunburst"));
    EXPECT_FALSE(shown("treemap"));
    EXPECT_FALSE(shown("listView"));

    std::optional<std::optional<QUrl>> chosen;
    chooser.choose([&](std::optional<QUrl> folder) { chosen = folder; });
    auto* dialog = find("folderChooser");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    QMetaObject::invokeMethod(dialog, "reject");
    ASSERT_TRUE(waitUntil([&] { return chosen.has_value(); }));
    EXPECT_FALSE(chosen->has_value());
    chooser.choose([](std::optional<QUrl>) {});
    EXPECT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); })); // the same dialog, again

    for (const QString& message : {QStringLiteral("No file manager could show <b>x</b>."), QStringLiteral("Again.")}) {
        emit menus.menu.notice(message);
        auto* notice = find("menuNotice");
        ASSERT_TRUE(notice);
        EXPECT_TRUE(waitUntil([&] { return notice->property("opened").toBool(); }));
        EXPECT_EQ(find("menuNoticeText")->property("text").toString(), message);
        QMetaObject::invokeMethod(notice, "accept");
        EXPECT_TRUE(waitUntil([&] { return !notice->property("visible").toBool(); }));
    }
}

// A part made ahead of need comes in slices between the window's frames, not in the handler that asked for it; one
// that is to show now, even while its slices are still coming, is finished at once.
//
// Nothing here depends on how fast the machine is. Each of a part's pieces takes longer than a whole slice, so any
// machine needs a slice per piece; a timer of the test's, due at every turn of the event loop, stands for the
// window's frames, and each piece notes the turn it was made in. Waits have generous limits and count nothing.
TEST(LazyPane, APartMadeAheadComesBetweenFramesAndOneToShowNowAtOnce)
{
    constexpr char kPanes[] = R"(
        import QtQuick
        import Vostrand.MainWindow
        Item {
            id: root
            readonly property int pieces: 4
            property int turn: 0
            property var madeAt: ({ahead: [], wanted: []})
            // A piece of a part: longer than a slice of a few milliseconds on any machine.
            component Heavy: Item {
                id: heavy
                property string pane
                Repeater {
                    model: root.pieces
                    Item {
                        Component.onCompleted: {
                            const end = Date.now() + 20
                            while (Date.now() < end) {}
                            root.madeAt[heavy.pane].push(root.turn)
                        }
                    }
                }
            }
            LazyPane { objectName: "ahead"; sourceComponent: Heavy { pane: "ahead" } }
            LazyPane { objectName: "wanted"; sourceComponent: Heavy { pane: "wanted" } }
        })";
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.loadInline(kPanes)) << grab.error().toStdString();
    const int pieces = grab.root()->property("pieces").toInt();
    vostrand::QuickRuntime::incubateBetweenFrames(grab.engine(), *grab.window());
    enum Status { Null, Ready, Loading };
    auto status = [&](const char* pane) { return grab.item(pane)->property("status").toInt(); };
    auto madeAt = [&](const char* pane) {
        std::vector<int> turns;
        for (const QVariant& turn : grab.root()->property("madeAt").toMap().value(QLatin1String(pane)).toList())
            turns.push_back(turn.toInt());
        return turns;
    };
    QTimer frames;
    frames.setInterval(0);
    QObject::connect(&frames, &QTimer::timeout, grab.root(), [&] {
        grab.root()->setProperty("turn", grab.root()->property("turn").toInt() + 1);
    });
    frames.start();

    for (const char* pane : {"ahead", "wanted"})
        grab.item(pane)->setProperty("warm", true);
    EXPECT_EQ(status("ahead"), Loading);
    ASSERT_EQ(status("wanted"), Loading);
    EXPECT_TRUE(madeAt("ahead").empty());
    const int asked = grab.root()->property("turn").toInt();
    grab.item("wanted")->setProperty("shown", true);
    EXPECT_EQ(status("wanted"), Ready);
    EXPECT_EQ(madeAt("wanted"), std::vector<int>(pieces, asked));
    EXPECT_EQ(status("ahead"), Loading);
    EXPECT_TRUE(madeAt("ahead").empty());

    ASSERT_TRUE(waitUntil([&] { return status("ahead") == Ready; }, 60000));
    const std::vector<int> ahead = madeAt("ahead");
    ASSERT_EQ(ahead.size(), std::size_t(pieces));
    // A turn of the event loop came between each piece and the next.
    for (std::size_t i = 1; i < ahead.size(); ++i)
        EXPECT_LT(ahead[i - 1], ahead[i]) << "piece " << i;
}

// The flow the sheet hosts, reduced to its size and its one signal.
constexpr char kFakeFlow[] =
    "import QtQuick\nItem { objectName: \"fakeFlow\"; implicitWidth: 600; implicitHeight: 700; signal complete() }";

TEST_F(ContentViewTest, AFirstLaunchSheetStaysUntilTheFlowCompletesThenTheLaunchScans)
{
    makePanes(ReviewLaunchMode::None, true);
    QQmlComponent flow(&grab->engine());
    flow.setData(kFakeFlow, QUrl());
    ASSERT_TRUE(load({{QStringLiteral("onboardingFlow"), QVariant::fromValue<QObject*>(&flow)}}));
    auto* sheet = find("onboardingSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_EQ(sheet->property("closePolicy").toInt(), 0); // NoAutoClose: no Escape, no outside click
    EXPECT_EQ(sheet->property("width").toInt(), 600); // the flow's own size

    QMetaObject::invokeMethod(sheet, "close"); // a close from anywhere is refused
    EXPECT_TRUE(waitUntil([&] { return sheet->property("visible").toBool(); }));
    EXPECT_TRUE(sheets().showOnboarding());
    EXPECT_TRUE(calls.empty());

    QObject* flowItem = find("fakeFlow");
    ASSERT_TRUE(flowItem);
    QMetaObject::invokeMethod(flowItem, "complete");
    EXPECT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
    EXPECT_TRUE(settings->hasCompletedOnboarding());
    EXPECT_TRUE(sheets().didAutoStartScan());
}

TEST_F(ContentViewTest, TheSheetNeverRunsPastTheWindowAtItsMinimumSize)
{
    makePanes(ReviewLaunchMode::None, true);
    QQmlComponent flow(&grab->engine());
    flow.setData(kFakeFlow, QUrl());
    ASSERT_TRUE(load({{QStringLiteral("onboardingFlow"), QVariant::fromValue<QObject*>(&flow)}}));
    auto* sheet = find("onboardingSheet");
    ASSERT_TRUE(sheet);
    grab->window()->resize(800, 600);
    EXPECT_TRUE(waitUntil([&] { return sheet->property("height").toDouble() <= 600 - 32; }))
        << sheet->property("height").toDouble();
    EXPECT_EQ(sheet->property("width").toInt(), 600); // wide enough: the flow's own width
}

TEST_F(ContentViewTest, AReviewSheetClosesWithEscapeAndStartsNothing)
{
    makePanes(ReviewLaunchMode::Onboarding, true);
    QQmlComponent flow(&grab->engine());
    flow.setData(kFakeFlow, QUrl());
    ASSERT_TRUE(load({{QStringLiteral("onboardingFlow"), QVariant::fromValue<QObject*>(&flow)}}));
    auto* sheet = find("onboardingSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_TRUE(find("fakeFlow"));
    QTest::keyClick(grab->window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !sheets().showOnboarding(); }));
    settle();
    EXPECT_FALSE(sheet->property("visible").toBool());
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    EXPECT_FALSE(sheets().didAutoStartScan());
    EXPECT_TRUE(calls.empty());
}

// A window given no flow never shows an empty sheet it could not get rid of; the launch stays held back.
TEST_F(ContentViewTest, WithoutAFlowTheSheetStaysClosed)
{
    makePanes(ReviewLaunchMode::None, true);
    ASSERT_TRUE(load());
    settle();
    auto* sheet = find("onboardingSheet");
    EXPECT_TRUE(!sheet || !sheet->property("visible").toBool());
    EXPECT_TRUE(sheets().showOnboarding());
    EXPECT_FALSE(sheets().didAutoStartScan());
}

} // namespace
