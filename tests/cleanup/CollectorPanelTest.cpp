/*
 * Loads the real CollectorPanel.qml over a real CollectorModel, finds its parts by objectName, and
 * checks their properties after clicks, keys and wheel turns. Sizing and removal wait in one queue
 * that runAll() empties, and the banner's time passes when a test advances the timers. Each state
 * in between can thus be looked at, and saved as a picture on request.
 */
#include "Vostrand/cleanup/CollectorModel.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"
#include "support/ManualOneShotTimer.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

// The QML modules are linked in as static plugins. Without these references the linker may drop
// their registration, and the panel's imports would then fail to load.
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace vostrand;

namespace {

// Searches depth first through the visual children and returns the first match, or null. Items
// made by a view's delegates are reached this way, which a search by QObject parent can miss. The
// root itself isn't tested.
QQuickItem* item(QQuickItem* root, const char* name)
{
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            return child;
        if (QQuickItem* found = item(child, name))
            return found;
    }
    return nullptr;
}

// Appends every match below the root and goes on searching inside a match, unlike item(), which
// stops at the first.
void itemsNamed(QQuickItem* root, const char* name, std::vector<QQuickItem*>& found)
{
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            found.push_back(child);
        itemsNamed(child, name, found);
    }
}

// Writes a picture if VOSTRAND_SHOTS_DIR names a folder and otherwise does nothing, so an ordinary
// run leaves no files.
void saveShot(const QImage& image, const char* name)
{
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    if (!shots.isEmpty())
        image.save(shots + QStringLiteral("/17-collector-%1.png").arg(QLatin1String(name)));
}

// The panel over a real model whose background work waits in a queue until runAll().
class CollectorPanelTest : public ::testing::Test {
protected:
    // The panel gets its model and theme as initial properties, which are set before its bindings
    // are first used. On false, grab.error() says why.
    bool load(QSize size)
    {
        return grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Cleanup/CollectorPanel.qml")),
                         {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                          {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                         size);
    }
    void collect(const std::string& name)
    {
        items.add(QByteArray::fromStdString(tree.path(name)), CollectorItems::kSourceToolbar);
    }
    // Each job is moved out and popped before it runs, because a job may push another one and
    // change the queue under it. The loop also runs those later jobs, and the events they posted
    // are delivered at the end.
    void runAll()
    {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        QCoreApplication::processEvents();
    }

    testsupport::TempTree tree;
    testsupport::TempTree settingsFolder;
    AppSettings settings {QString::fromStdString(settingsFolder.path("settings.json"))};
    CollectorItems items {settings};
    RemovalNotifier notifier;
    // Stands above the model because the model's two runners push into it. Sizing and removal
    // share it in the order they were asked for.
    std::deque<std::function<void()>> jobs;
    testsupport::ManualOneShotTimers timers;
    CollectorModel model {{items, notifier,
                           RemovalGuard("/home/none", [] { return std::vector<platform::MountEntry> {}; }),
                           [this](std::function<void()> work) { jobs.push_back(std::move(work)); },
                           [this](std::function<void()> work) { jobs.push_back(std::move(work)); },
                           timers.factory()}};
    Theme theme;
    // Declared last and so destroyed first: the loaded panel is gone before the model and the
    // theme it is bound to.
    testsupport::QmlGrab grab;
};

} // namespace

TEST_F(CollectorPanelTest, ShowsHintChipsTotalBannerAndNoticeFromTheModel)
{
    // The angle brackets in the first name put something that looks like markup into a chip's
    // text.
    tree.file("Holiday <b>video.mkv", std::string(200000, 'v')).file("report.pdf", std::string(40000, 'r'));
    // A sparse file reports its full length without filling the disk.
    tree.dir("old builds").sparseFile("old builds/app.iso", 700'000'000);
    ASSERT_TRUE(load(QSize(1000, 110))) << grab.error().toStdString();
    QQuickItem* panel = grab.root();
    EXPECT_TRUE(item(panel, "hint")->isVisible());
    EXPECT_FALSE(item(panel, "trashButton")->isEnabled());
    EXPECT_FALSE(item(panel, "total")->isVisible());
    EXPECT_FALSE(item(panel, "lifetime")->isVisible());
    saveShot(grab.grab(), "empty");

    for (const char* name : {"Holiday <b>video.mkv", "report.pdf", "old builds"})
        collect(name);
    EXPECT_FALSE(item(panel, "hint")->isVisible());
    EXPECT_EQ(item(panel, "total")->property("text").toString(), QStringLiteral("…"));
    runAll();
    // 200,000 + 40,000 + 700,000,000 bytes is 700,240,000, and divided by 1,048,576 that gives
    // 667.8 MB.
    EXPECT_EQ(item(panel, "total")->property("text").toString(), QStringLiteral("667.8 MB"));
    EXPECT_TRUE(item(panel, "trashButton")->isEnabled());
    saveShot(grab.grab(), "before");

    tree.remove("report.pdf"); // gone before the removal: it fails and stays
    // Return in the confirmation presses its default button, Move to Trash.
    QMetaObject::invokeMethod(item(panel, "trashButton"), "clicked");
    // The confirmation is looked up among the QObject children, since item() walks through visual
    // items and a popup isn't one.
    auto* confirmation = panel->findChild<QObject*>(QStringLiteral("confirmation"));
    ASSERT_NE(confirmation, nullptr);
    // The key press must wait until the dialog is fully open, or it could arrive before the dialog
    // has the focus.
    ASSERT_TRUE(testsupport::waitUntil([&] { return confirmation->property("opened").toBool(); }));
    QTest::keyClick(grab.window(), Qt::Key_Return);
    EXPECT_FALSE(confirmation->property("visible").toBool());
    // The removal is queued but hasn't run, so the button still shows its busy text.
    EXPECT_EQ(item(panel, "trashButton")->property("text").toString(), QStringLiteral("Freeing up space…"));
    runAll();
    // Two items go and report.pdf fails, so the banner and the notice are up at the same time.
    EXPECT_TRUE(item(panel, "freedBanner")->isVisible());
    EXPECT_TRUE(item(panel, "failureNotice")->isVisible());
    EXPECT_TRUE(item(panel, "lifetime")->isVisible());
    EXPECT_EQ(item(panel, "noticeText")->property("text").toString(),
              QStringLiteral("1 item(s) couldn't be moved. The item is no longer there."));
    grab.window()->resize(1000, 170);
    saveShot(grab.grab(), "after");

    // The notice goes by its button, while the banner goes when its time is up.
    QMetaObject::invokeMethod(item(panel, "dismissButton"), "clicked");
    EXPECT_FALSE(item(panel, "failureNotice")->isVisible());
    timers.advance(CollectorModel::kBannerTime);
    EXPECT_FALSE(item(panel, "freedBanner")->isVisible());
}

// More chips than the strip holds: a fade with an arrow marks each edge that cuts chips off, the wheel and the arrows
// scroll the strip, and a folder's chip shows the folder symbol.
TEST_F(CollectorPanelTest, TheChipStripShowsWhereItScrollsAndScrollsByWheelAndArrow)
{
    // One folder and twelve files make 13 chips, more than a panel 700 wide can show.
    tree.dir("a folder");
    for (int i = 0; i < 12; ++i)
        tree.file("file number " + std::to_string(i) + ".bin", "x");
    theme.setDark(true);
    ASSERT_TRUE(load(QSize(700, 80))) << grab.error().toStdString();
    QQuickItem* panel = grab.root();
    collect("a folder");
    for (int i = 0; i < 12; ++i)
        collect("file number " + std::to_string(i) + ".bin");
    runAll();

    auto* chips = qobject_cast<QQuickItem*>(item(panel, "chips"));
    QQuickItem* leading = item(panel, "leadingFade");
    QQuickItem* trailing = item(panel, "trailingFade");
    ASSERT_TRUE(chips && leading && trailing);
    // The content width follows from the layout of the chips, which may come later than the
    // model's change. Checked too early, the strip would seem to have nothing to scroll.
    ASSERT_TRUE(testsupport::waitUntil([&] { return chips->property("contentWidth").toReal() > chips->width(); }));
    EXPECT_FALSE(leading->isVisible());
    EXPECT_TRUE(trailing->isVisible());
    const QImage start = grab.grab();
    saveShot(start, "strip-start");

    // The first chip is the folder's, with the folder symbol; the others show the file symbol.
    std::vector<QQuickItem*> shown;
    itemsNamed(chips, "chipSymbol", shown);
    std::vector<QString> symbols;
    for (QQuickItem* symbol : shown)
        symbols.push_back(symbol->property("source").toUrl().fileName());
    EXPECT_EQ(std::count(symbols.begin(), symbols.end(), QStringLiteral("folder.svg")), 1);
    // Chips out of view may have no item yet, so the test asks for at least one file symbol and
    // not for twelve.
    EXPECT_GE(std::count(symbols.begin(), symbols.end(), QStringLiteral("doc.svg")), 1);

    // A turn of the wheel over the strip moves it on.
    const QPointF over = chips->mapToScene(QPointF(chips->width() / 2, chips->height() / 2));
    // An angle of 120 is one notch of a common wheel, so -240 is two notches towards the user. The
    // strip has to turn this vertical movement into a horizontal one.
    QWheelEvent wheel(over, grab.window()->mapToGlobal(over.toPoint()), QPoint(), QPoint(0, -240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grab.window(), &wheel);
    const qreal afterWheel = chips->property("contentX").toReal();
    // Compared with originX and not with 0, because the content of a view needn't begin at 0.
    EXPECT_GT(afterWheel, chips->property("originX").toReal());
    EXPECT_TRUE(leading->isVisible());

    // The trailing arrow takes it on to the end, where the trailing fade goes.
    const QPointF arrow = trailing->mapToScene(QPointF(trailing->width() - 8, trailing->height() / 2));
    // Stops when the trailing fade goes, or after 20 clicks, so a strip that doesn't move fails
    // the checks below and doesn't loop forever.
    for (int i = 0; i < 20 && trailing->isVisible(); ++i) {
        QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, arrow.toPoint());
        QCoreApplication::processEvents();
    }
    EXPECT_GT(chips->property("contentX").toReal(), afterWheel);
    EXPECT_FALSE(trailing->isVisible());
    EXPECT_TRUE(leading->isVisible());
    saveShot(grab.grab(), "strip-end");
}
