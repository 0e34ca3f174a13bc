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

#include <gtest/gtest.h>

#include <deque>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace vostrand;

namespace {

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

void saveShot(const QImage& image, const char* name)
{
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    if (!shots.isEmpty())
        image.save(shots + QStringLiteral("/17-collector-%1.png").arg(QLatin1String(name)));
}

} // namespace

TEST(CollectorPanel, ShowsHintChipsTotalBannerAndNoticeFromTheModel)
{
    testsupport::TempTree tree;
    tree.file("Holiday <b>video.mkv", std::string(200000, 'v')).file("report.pdf", std::string(40000, 'r'));
    tree.dir("old builds").sparseFile("old builds/app.iso", 700'000'000);
    testsupport::TempTree settingsFolder;
    AppSettings settings(QString::fromStdString(settingsFolder.path("settings.json")));
    CollectorItems items(settings);
    RemovalNotifier notifier;
    std::deque<std::function<void()>> jobs;
    auto queue = [&jobs](std::function<void()> work) { jobs.push_back(std::move(work)); };
    auto runAll = [&jobs] {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
        QCoreApplication::processEvents();
    };
    testsupport::ManualOneShotTimers timers;
    CollectorModel model({items, notifier, RemovalGuard("/home/none", [] { return std::vector<platform::MountEntry> {}; }),
                          queue, queue, timers.factory()});
    Theme theme;

    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Cleanup/CollectorPanel.qml")),
                          {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                           {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                          QSize(1000, 110)))
        << grab.error().toStdString();
    QQuickItem* panel = grab.root();
    EXPECT_TRUE(item(panel, "hint")->isVisible());
    EXPECT_FALSE(item(panel, "trashButton")->isEnabled());
    EXPECT_FALSE(item(panel, "total")->isVisible());
    EXPECT_FALSE(item(panel, "lifetime")->isVisible());
    saveShot(grab.grab(), "empty");

    for (const char* name : {"Holiday <b>video.mkv", "report.pdf", "old builds"})
        items.add(QByteArray::fromStdString(tree.path(name)), CollectorItems::kSourceToolbar);
    EXPECT_FALSE(item(panel, "hint")->isVisible());
    EXPECT_EQ(item(panel, "total")->property("text").toString(), QStringLiteral("…"));
    runAll();
    EXPECT_EQ(item(panel, "total")->property("text").toString(), QStringLiteral("667.8 MB"));
    EXPECT_TRUE(item(panel, "trashButton")->isEnabled());
    saveShot(grab.grab(), "before");

    tree.remove("report.pdf"); // gone before the removal: it fails and stays
    // Return in the confirmation presses its default button, Move to Trash.
    QMetaObject::invokeMethod(item(panel, "trashButton"), "clicked");
    auto* confirmation = panel->findChild<QObject*>(QStringLiteral("confirmation"));
    ASSERT_NE(confirmation, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return confirmation->property("opened").toBool(); }));
    QTest::keyClick(grab.window(), Qt::Key_Return);
    EXPECT_FALSE(confirmation->property("visible").toBool());
    EXPECT_EQ(item(panel, "trashButton")->property("text").toString(), QStringLiteral("Freeing up space…"));
    runAll();
    EXPECT_TRUE(item(panel, "freedBanner")->isVisible());
    EXPECT_TRUE(item(panel, "failureNotice")->isVisible());
    EXPECT_TRUE(item(panel, "lifetime")->isVisible());
    EXPECT_EQ(item(panel, "noticeText")->property("text").toString(),
              QStringLiteral("1 item(s) couldn't be moved. The item is no longer there."));
    grab.window()->resize(1000, 170);
    saveShot(grab.grab(), "after");

    QMetaObject::invokeMethod(item(panel, "dismissButton"), "clicked");
    EXPECT_FALSE(item(panel, "failureNotice")->isVisible());
    timers.advance(CollectorModel::kBannerTime);
    EXPECT_FALSE(item(panel, "freedBanner")->isVisible());
}
