#include "CleanupTestSupport.h"

#include "Vostrand/cleanup/DuplicateResultsCache.h"
#include "Vostrand/cleanup/DuplicatesPaneModel.h"
#include "Vostrand/cleanup/finder/DuplicateService.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Theme.h"
#include "support/WaitUntil.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"
#include "filetree/ScanTestSupport.h"
#include "support/QmlGrab.h"
#include "support/TempTree.h"

#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace cleanuptest;
using vostrand::DuplicatesPaneModel;
using State = DuplicatesPaneModel::State;

namespace {

const QUrl kPane(QStringLiteral("qrc:/qt/qml/Vostrand/Cleanup/DuplicatesPane.qml"));

// Items by object name through the visual tree (list delegates have no QObject parent to search).
QList<QQuickItem*> findAll(QQuickItem* root, const char* name)
{
    QList<QQuickItem*> found;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            found.append(child);
        found.append(findAll(child, name));
    }
    return found;
}

QQuickItem* find(QQuickItem* root, const char* name)
{
    const QList<QQuickItem*> found = findAll(root, name);
    return found.isEmpty() ? root->findChild<QQuickItem*>(QLatin1String(name)) : found.front();
}

// Saved only when VOSTRAND_SHOTS_DIR names a folder (for looking at the pane by eye).
void saveShot(testsupport::QmlGrab& grab, const char* what)
{
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    if (!shots.isEmpty())
        grab.grab().save(shots + QStringLiteral("/16-%1.png").arg(QLatin1String(what)));
}

// A tree with names as a user's disk holds them, below a made-up home folder.
vostrand::FileTreePtr homeTree()
{
    vostrand::FileTreeBuilder builder("/home/me", "me", 0);
    const auto photos = builder.addDirectory(vostrand::FileTreeBuilder::kRoot, "Pictures", 0);
    const auto backup = builder.addDirectory(vostrand::FileTreeBuilder::kRoot, "Backup", 0);
    const auto deep = builder.addDirectory(backup, "2024-archive-of-old-laptop-before-reinstall", 0);
    const auto deeper = builder.addDirectory(deep, "Users-me-Documents-and-Pictures-copied-by-hand", 0);
    builder.addFile(photos, "IMG_2041.jpg", 3500000);
    builder.addFile(deeper, "IMG_2041.jpg", 3500000);
    builder.addFile(backup, "IMG_2041 copy.jpg", 3500000);
    builder.addFile(photos, "<b>holiday<b> \xff.mov", 52000000);
    builder.addFile(backup, "<b>holiday<b> \xff.mov", 52000000);
    return std::move(builder).finish();
}

class DuplicatesPaneQml : public ::testing::Test {
protected:
    DuplicatesPaneQml()
        : settings(dir.filePath(QStringLiteral("settings.json")))
    {
        cache.attach(notifier);
    }

    std::unique_ptr<DuplicatesPaneModel> makePane(vostrand::DuplicateFinder& finder, vostrand::NodeRef root)
    {
        DuplicatesPaneModel::Services services;
        services.finder = &finder;
        services.cache = &cache;
        services.settings = &settings;
        services.notifier = &notifier;
        return std::make_unique<DuplicatesPaneModel>(services, std::move(root), true);
    }

    bool load(testsupport::QmlGrab& grab, DuplicatesPaneModel& pane)
    {
        const bool ok = grab.load(kPane,
                                  {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&pane)},
                                   {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                                  QSize(900, 560));
        EXPECT_TRUE(ok) << grab.error().toStdString();
        return ok;
    }

    QTemporaryDir dir;
    vostrand::AppSettings settings;
    vostrand::Theme theme;
    vostrand::RemovalNotifier notifier;
    vostrand::DuplicateResultsCache cache;
};

} // namespace

TEST_F(DuplicatesPaneQml, ShowsProgressThenGroupsWithTheirTicksAndButtons)
{
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", "/home/me");
    const auto tree = homeTree();
    FakeFinder finder;
    auto pane = makePane(finder, vostrand::NodeRef::root(tree));
    testsupport::QmlGrab grab;
    ASSERT_TRUE(load(grab, *pane));
    QQuickItem* root = grab.root();
    EXPECT_EQ(pane->state(), State::Scanning) << "the pane searches once it is on screen";

    ASSERT_EQ(finder.sinks.size(), 1u);
    finder.sinks[0].send({12480, 20132, 311, 171486032});
    QCoreApplication::processEvents();
    EXPECT_TRUE(find(root, "scanningView")->isVisible());
    EXPECT_TRUE(find(root, "progressBar")->isVisible());
    EXPECT_TRUE(find(root, "cancelButton")->isVisible());
    EXPECT_FALSE(find(root, "scanButton")->isVisible());
    saveShot(grab, "scanning");

    finder.sinks[0].finish(vostrand::DuplicateScanCompleted {
        {groupOf(tree, "g1", {"Pictures/<b>holiday<b> \xff.mov", "Backup/<b>holiday<b> \xff.mov"}, 52000000),
         groupOf(tree, "g2",
                 {"Pictures/IMG_2041.jpg",
                  "Backup/2024-archive-of-old-laptop-before-reinstall/Users-me-Documents-and-Pictures-copied-by-hand/"
                  "IMG_2041.jpg",
                  "Backup/IMG_2041 copy.jpg"},
                 3500000)}});
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->state(), State::Results);
    QTest::qWait(50);
    EXPECT_TRUE(find(root, "bulkButton")->isVisible());
    EXPECT_EQ(find(root, "bulkButton")->property("text").toString(), QStringLiteral("Move all 3 to Trash"));
    EXPECT_EQ(find(root, "summary")->property("text").toString(), QStringLiteral("· 2 groups · 56.3 MB recoverable"));
    const auto trashButtons = findAll(root, "trashButton");
    ASSERT_EQ(trashButtons.size(), 2);
    QStringList labels;
    for (QQuickItem* button : trashButtons)
        labels << button->property("text").toString();
    labels.sort();
    EXPECT_EQ(labels, (QStringList {QStringLiteral("Trash 1"), QStringLiteral("Trash 2")}));
    QStringList folders;
    for (QQuickItem* folder : findAll(root, "folder"))
        folders << folder->property("text").toString();
    EXPECT_TRUE(folders.contains(QStringLiteral("~/Pictures")));
    EXPECT_EQ(find(root, "folder")->property("textFormat").toInt(), Qt::PlainText);
    saveShot(grab, "groups");

    // Every copy ticked: the button stays but cannot remove the last copy, and says why while pointed at.
    pane->groups()->setChecked(1, 0, true);
    QCoreApplication::processEvents();
    QQuickItem* blocked = nullptr;
    for (QQuickItem* button : findAll(root, "trashButton")) {
        if (button->property("text").toString() == QStringLiteral("Trash 3"))
            blocked = button;
    }
    ASSERT_NE(blocked, nullptr);
    EXPECT_FALSE(blocked->isEnabled());
    auto* tip = blocked->findChild<QObject*>(QStringLiteral("keepOneCopyTip"));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("Keep at least one copy"));
    EXPECT_FALSE(tip->property("visible").toBool()) << "not pointed at yet";
    QTest::mouseMove(grab.window(), blocked->mapToScene(QPointF(blocked->width() / 2, blocked->height() / 2)).toPoint());
    EXPECT_TRUE(testsupport::waitUntil([&] { return tip->property("visible").toBool(); }));
    QTest::mouseMove(grab.window(), QPoint(1, 1));
    pane->groups()->setChecked(1, 0, false);

    // The bulk removal asks first.
    auto* dialog = root->findChild<QObject*>(QStringLiteral("confirmDialog"));
    ASSERT_NE(dialog, nullptr);
    QMetaObject::invokeMethod(dialog, "open");
    QTest::qWait(300); // the dialog's opening transition
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Move 3 duplicate files to the Trash?"));
    saveShot(grab, "confirm");
    QMetaObject::invokeMethod(dialog, "close");

    // None of these files exists, so no copy is left to keep and nothing moves: the warning banner.
    pane->trashAllExtras();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane->isTrashing(); }, 10000));
    ASSERT_EQ(finder.sinks.size(), 2u) << "a removal is followed by a fresh search";
    finder.sinks[1].finish(vostrand::DuplicateScanCompleted {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(find(root, "banner")->isVisible());
    EXPECT_EQ(find(root, "bannerText")->property("text").toString(),
              QStringLiteral("Couldn't move 3 files to the Trash — they may be in use or protected."));
    QTest::qWait(300);
    saveShot(grab, "warning");
    qputenv("HOME", oldHome);
}

TEST_F(DuplicatesPaneQml, ARealMoveToTheTrashEndsInTheBanner)
{
    testsupport::TempTree t;
    const std::string photo(5000, 'p');
    t.file("Pictures/beach.jpg", photo).file("Backup/beach.jpg", photo).file("Backup/beach (1).jpg", photo);
    t.file("Music/song.flac", std::string(9000, 's')).file("Backup/song.flac", std::string(9000, 's'));
    const auto scanned = scantest::scanTree(t.root());
    ASSERT_TRUE(scanned.tree);
    vostrand::DuplicateService finder;
    auto pane = makePane(finder, vostrand::NodeRef::root(scanned.tree));
    testsupport::QmlGrab grab;
    ASSERT_TRUE(load(grab, *pane));
    ASSERT_TRUE(testsupport::waitUntil([&] { return pane->state() == State::Results; }, 10000));
    EXPECT_EQ(pane->bulkCount(), 3);

    pane->trashAllExtras(); // may end before it returns, when the pool is quick
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pane->isTrashing() && pane->state() == State::Empty; }, 10000));
    EXPECT_TRUE(pane->bannerVisible()) << pane->bannerText().toStdString();
    EXPECT_TRUE(find(grab.root(), "banner")->isVisible());
    EXPECT_EQ(find(grab.root(), "bannerText")->property("text").toString(),
              QStringLiteral("Moved 3 files to the Trash."));
    EXPECT_EQ(settings.totalBytesFreed(), 3u * 0 + 19000u);
    const std::string trash = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Trash/files";
    EXPECT_TRUE(std::filesystem::exists(trash));
    saveShot(grab, "banner");
}
