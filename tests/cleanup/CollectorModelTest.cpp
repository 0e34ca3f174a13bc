/*
 * Runs a CollectorModel over real files in a temporary tree, with its background work and timers
 * under the test's control. Items enter through CollectorItems, their sizing waits as jobs in
 * `measure`, and performRemoval() leaves its job in `remove` until runAll(). A test can therefore
 * change the list or the disk between a request and its work. Outcomes are read back from the
 * model, the settings, the notifier and the recorded events.
 */
#include "Vostrand/cleanup/CollectorModel.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/CollectorItems.h"
#include "Platform/LocalPath.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"
#include "support/EventRecorder.h"
#include "support/ManualOneShotTimer.h"
#include "support/ManualRunner.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

using namespace vostrand;

namespace {

using testsupport::ManualRunner;

// Members are built from top to bottom: the settings and the recorder come before the items that
// take them, and the model comes last because it is given nearly everything above it. Destruction
// runs the other way, so the model goes first.
class CollectorModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Anything recorded while the members were built is dropped, so event counts start at
        // zero.
        recorder.clear();
        // The sizes differ so that sums tell which files were counted: a.bin and b.bin make 4000,
        // a.bin and the folder 1500.
        tree.file("a.bin", std::string(1000, 'a')).file("b.bin", std::string(3000, 'b'));
        // The hidden file's two bytes would show up as 502 if the measurement counted them.
        tree.dir("folder").file("folder/inner.bin", std::string(500, 'i')).file("folder/.hidden", "hh");
    }
    QByteArray at(const std::string& name) const { return QByteArray::fromStdString(tree.path(name)); }
    void collect(const std::string& name) { items.add(at(name), CollectorItems::kSourceToolbar); }
    QStringList chipSizes() const
    {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list.append(model.data(model.index(row), CollectorModel::SizeTextRole).toString());
        return list;
    }
    // Picks the events of one name and keeps their recorded order, so a test can check by index.
    std::vector<testsupport::RecordedEvent> events(const QString& name) const
    {
        std::vector<testsupport::RecordedEvent> list;
        for (const testsupport::RecordedEvent& e : recorder.events()) {
            if (e.name == name)
                list.push_back(e);
        }
        return list;
    }

    testsupport::TempTree tree;
    // The settings file lives in a tree of its own, apart from the files that get collected and
    // removed.
    testsupport::TempTree settingsFolder;
    testsupport::EventRecorder recorder;
    AppSettings settings {QString::fromStdString(settingsFolder.path("settings.json"))};
    CollectorItems items {settings, recorder.tracker()};
    RemovalNotifier notifier;
    // Sizing and removal have separate queues, so a test can run one while the other still waits.
    ManualRunner measure;
    ManualRunner remove;
    testsupport::ManualOneShotTimers timers;
    // The guard gets a fixed home and an empty mount list instead of the machine's own.
    CollectorModel model {{items, notifier,
                           RemovalGuard("/home/nobody-at-all", [] { return std::vector<platform::MountEntry> {}; }),
                           measure.runner(), remove.runner(), timers.factory(), recorder.tracker()}};
};

} // namespace

TEST_F(CollectorModelTest, EachNewItemIsMeasuredOnceAndTheTotalWaitsForAll)
{
    EXPECT_TRUE(model.isEmpty());
    EXPECT_FALSE(model.canRemove());
    collect("a.bin");
    collect("folder");
    EXPECT_EQ(chipSizes(), (QStringList {"…", "…"}));
    EXPECT_EQ(model.totalText(), QStringLiteral("…"));
    EXPECT_EQ(model.measuringCount(), 2);
    EXPECT_EQ(measure.jobs.size(), 2u);

    measure.runAll();
    // The folder leaves its hidden file out.
    EXPECT_EQ(chipSizes(), (QStringList {"1000 B", "500 B"}));
    // 1000 + 500 bytes is 1500, and 1500 / 1024 rounds to 1.5 KB. A single size under 1024 stays
    // in bytes, as the chips above show.
    EXPECT_EQ(model.totalText(), QStringLiteral("1.5 KB"));
    EXPECT_EQ(model.measuringCount(), 0);

    collect("b.bin");
    EXPECT_EQ(measure.jobs.size(), 1u); // only the new one
    // One unmeasured item is enough to bring the placeholder back, although the other two sizes
    // are known.
    EXPECT_EQ(model.totalText(), QStringLiteral("…"));
}

TEST_F(CollectorModelTest, AFolderChipShowsTheFolderSymbolOnceMeasured)
{
    tree.symlink("link-to-folder", tree.path("folder"));
    collect("a.bin");
    collect("folder");
    collect("link-to-folder"); // the link goes to the Trash, not the folder
    collect("gone");
    auto symbols = [&] {
        QStringList list;
        for (int row = 0; row < model.rowCount(); ++row)
            list.append(model.data(model.index(row), CollectorModel::SymbolRole).toString());
        return list;
    };
    // What an item is becomes known with its measurement, so even the folder starts with the file
    // symbol.
    EXPECT_EQ(symbols(), (QStringList {"doc", "doc", "doc", "doc"}));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    measure.runAll();
    // A link to a folder and a path with nothing behind it both keep the file symbol after
    // measuring.
    EXPECT_EQ(symbols(), (QStringList {"doc", "folder", "doc", "doc"}));
    ASSERT_FALSE(changed.isEmpty());
    // The third argument of dataChanged lists the changed roles. A view that goes by that list
    // would keep drawing the old symbol if SymbolRole were left out.
    EXPECT_TRUE(changed.last().at(2).value<QList<int>>().contains(CollectorModel::SymbolRole));
    EXPECT_EQ(model.roleNames().value(CollectorModel::SymbolRole), QByteArray("symbol"));
}

TEST_F(CollectorModelTest, SizingRacesWithTheList)
{
    collect("a.bin");
    // The job is already queued when its item leaves the list. It still runs, but its result is
    // dropped and the count of running measurements returns to 0.
    items.remove(at("a.bin"));
    measure.runAll();
    EXPECT_FALSE(model.resolvedSize(at("a.bin")).has_value());
    EXPECT_EQ(model.measuringCount(), 0);

    // Taken out and added again while measured: no second measurement, and the first result counts.
    collect("b.bin");
    items.remove(at("b.bin"));
    collect("b.bin");
    EXPECT_EQ(measure.jobs.size(), 1u);
    measure.runAll();
    EXPECT_EQ(model.resolvedSize(at("b.bin")), std::optional<quint64>(3000));

    // A missing item measures 0.
    items.add(at("gone.bin"), CollectorItems::kSourceToolbar);
    measure.runAll();
    EXPECT_EQ(model.resolvedSize(at("gone.bin")), std::optional<quint64>(0));
}

// A file inside a collected folder must not be counted or removed a second time. Its entry stays
// in the list until the folder is removed.
TEST_F(CollectorModelTest, NestedItemsStayOutOfTheTotalAndTheRemovalAndLeaveWithTheirFolder)
{
    collect("folder/inner.bin");
    collect("folder");
    collect("a.bin");
    measure.runAll();
    // inner.bin was collected before its folder and is still left out, so the order of collecting
    // doesn't matter. The total is 500 + 1000 and not 2000.
    EXPECT_EQ(model.removalTargets(), (QList<QByteArray> {at("folder"), at("a.bin")}));
    EXPECT_EQ(model.totalText(), QStringLiteral("1.5 KB"));
    EXPECT_TRUE(model.dialogMessage().startsWith(QStringLiteral("2 item(s), 1.5 KB total. Move to Trash")));
    EXPECT_EQ(model.dialogItems(), QStringLiteral("folder, a.bin"));

    model.performRemoval(CollectorModel::Mode::Permanent);
    remove.runAll();
    // inner.bin was no removal target of its own, yet its entry goes too, since its file went with
    // the folder.
    EXPECT_TRUE(settings.collectorItems().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(tree.path("folder")));
    const auto removal = events("files_trashed_bulk");
    ASSERT_EQ(removal.size(), 1u);
    // Two targets are counted, not the three entries that were collected.
    EXPECT_EQ(removal[0].properties.value("count").toInt(), 2);
}

// Runs every case against the same model, so each round first puts back the files, the list, the
// saved total, the events and the notice.
TEST_F(CollectorModelTest, RemovalOutcomes)
{
    struct Case {
        const char* what;
        CollectorModel::Mode mode;
        std::vector<std::string> collected;
        std::vector<std::string> deleteFirst; // gone before the removal runs
        int staying;
        bool banner;
        QString notice;
        qint64 bytes;
    };
    // Bytes count just what was really removed. In the partial case b.bin is gone beforehand,
    // which leaves 1000 + 500 = 1500, and b.bin is the one entry that stays.
    const Case cases[] = {
        {"all to the trash", CollectorModel::Mode::Trash, {"a.bin", "b.bin"}, {}, 0, true, {}, 4000},
        {"all deleted", CollectorModel::Mode::Permanent, {"a.bin", "b.bin"}, {}, 0, true, {}, 4000},
        {"partial", CollectorModel::Mode::Trash, {"a.bin", "b.bin", "folder"}, {"b.bin"}, 1, true,
         QStringLiteral("1 item(s) couldn't be moved. The item is no longer there."), 1500},
        {"none", CollectorModel::Mode::Trash, {"a.bin", "b.bin"}, {"a.bin", "b.bin"}, 2, false,
         QStringLiteral("2 item(s) couldn't be moved. The item is no longer there."), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.file("a.bin", std::string(1000, 'a')).file("b.bin", std::string(3000, 'b'));
        tree.dir("folder").file("folder/inner.bin", std::string(500, 'i'));
        settings.setCollectorItems({});
        // Starting from 100 shows that the freed bytes are added to the saved total and don't
        // replace it.
        settings.setTotalBytesFreed(100);
        recorder.clear();
        model.dismissNotice();
        for (const std::string& name : c.collected)
            collect(name);
        // Sizes are taken while the files still exist. Deleted before this, a file would measure 0
        // instead of failing later in the removal.
        measure.runAll();
        for (const std::string& name : c.deleteFirst)
            tree.remove(name);
        QSignalSpy reported(&notifier, &RemovalNotifier::itemsRemoved);

        model.performRemoval(c.mode);
        EXPECT_TRUE(model.isRemoving());
        EXPECT_FALSE(model.canRemove());
        model.performRemoval(c.mode); // ignored while one runs
        EXPECT_EQ(remove.jobs.size(), 1u);
        remove.runAll();

        EXPECT_FALSE(model.isRemoving());
        EXPECT_EQ(settings.collectorItems().size(), c.staying);
        EXPECT_EQ(model.showFreedBanner(), c.banner);
        EXPECT_EQ(model.failureNotice(), c.notice);
        EXPECT_EQ(settings.totalBytesFreed(), quint64(100 + c.bytes));
        const auto removal = events("files_trashed_bulk");
        ASSERT_EQ(removal.size(), 1u);
        // The count covers everything asked for, failures included, while the bytes cover
        // successes: the partial case reports 3 items and 1500 bytes.
        EXPECT_EQ(removal[0].properties.value("count").toInt(), int(c.collected.size()));
        EXPECT_EQ(removal[0].properties.value("bytes_freed").toLongLong(), c.bytes);
        EXPECT_EQ(removal[0].properties.value("mode").toString(),
                  c.mode == CollectorModel::Mode::Trash ? QStringLiteral("trash") : QStringLiteral("permanent"));
        // The notifier stays silent when nothing was removed.
        EXPECT_EQ(reported.count(), c.banner ? 1 : 0);
        if (c.banner && c.mode == CollectorModel::Mode::Trash) {
            EXPECT_TRUE(model.bannerText().startsWith(QStringLiteral("Moved ")));
            EXPECT_TRUE(model.bannerText().contains(QStringLiteral(
                " to Trash. Empty the Trash to finish freeing space. Total saved: ")));
        }
        if (c.banner && c.mode == CollectorModel::Mode::Permanent) {
            // 4000 / 1024 gives 3.9 KB, and the total of 100 + 4000 = 4100 bytes gives 4.0 KB.
            EXPECT_EQ(model.bannerText(), QStringLiteral("Freed 3.9 KB. Total saved: 4.0 KB"));
        }
        timers.advance(CollectorModel::kBannerTime);
        EXPECT_FALSE(model.showFreedBanner());
    }
}

TEST_F(CollectorModelTest, TheTrashKeepsTheItemAndItemsAddedMeanwhileStay)
{
    collect("a.bin");
    measure.runAll();
    model.performRemoval(CollectorModel::Mode::Trash);
    collect("b.bin"); // dropped while the removal runs
    remove.runAll();
    // The removal works on the targets it had when it was requested and takes out just those
    // entries, so b.bin survives a job that runs after it was added.
    EXPECT_EQ(items.paths(), QList<QByteArray> {at("b.bin")});
    EXPECT_FALSE(std::filesystem::exists(tree.path("a.bin")));
    // Moved, never deleted: the freedesktop trash under the test's own XDG_DATA_HOME holds it.
    const std::string trashed = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Trash/files/a.bin";
    EXPECT_EQ(testsupport::readFile(trashed), std::string(1000, 'a'));
}

TEST_F(CollectorModelTest, AnEarlierBannerTimerHidesALaterBanner)
{
    collect("a.bin");
    // No size has been measured here: a removal doesn't wait for the sizing, and the banner still
    // comes up.
    model.performRemoval(CollectorModel::Mode::Permanent);
    remove.runAll();
    timers.advance(std::chrono::milliseconds(3000));
    collect("b.bin");
    model.performRemoval(CollectorModel::Mode::Permanent);
    remove.runAll();
    EXPECT_TRUE(model.showFreedBanner());
    // The clock now stands at 4000 ms. The first banner's timer, started at 0, hides the second
    // banner after 1000 ms of its own time.
    timers.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(model.showFreedBanner());
}

// Items refuses the paths, and the model turns that into its notice. Nothing is saved and no event
// says an item was added.
TEST_F(CollectorModelTest, RefusedItemsShowTheGuardsSentence)
{
    items.add("/", CollectorItems::kSourceContextMenu);
    items.add("/usr", CollectorItems::kSourceToolbar);
    EXPECT_TRUE(settings.collectorItems().isEmpty());
    EXPECT_EQ(model.failureNotice(), QString::fromLatin1(RemovalGuard::kSystemFolder));
    EXPECT_TRUE(events("collector_item_added").empty());
}

TEST_F(CollectorModelTest, DropsAddExistingLocalItemsOnceEach)
{
    collect("a.bin");
    recorder.clear();
    // Of five URLs two are added: the web address, the missing file and the already listed a.bin
    // are passed over. The folder arrives with a trailing slash and is listed without it.
    model.handleDrop({QUrl(QStringLiteral("https://example.org/x")), LocalPath::urlFromBytes(at("missing")),
                      LocalPath::urlFromBytes(at("a.bin")), LocalPath::urlFromBytes(at("b.bin")),
                      LocalPath::urlFromBytes(at("folder") + "/")});
    measure.runAll();
    EXPECT_EQ(items.paths(), (QList<QByteArray> {at("a.bin"), at("b.bin"), at("folder")}));
    const auto added = events("collector_item_added");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].properties.value("source").toString(), QStringLiteral("drag_drop"));
}
