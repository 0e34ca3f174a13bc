/*
 * Runs a MainWindowController through its launch and checks what it opens: a tree reopened from
 * the on-disk scan cache, or a scan recorded in the calls. A typical test saves a tree in the
 * store, remembers its folder as the last scan URL, launches, and waits for the cache hit or miss
 * event before looking at the session, the selection or the calls. The wait is needed because the
 * cache is read in the background and its answer arrives later. Tests that launch in a loop share
 * one store and one event list across rounds, so they clear the recorded events first.
 */
#include "ControllerFixture.h"

#include "Vostrand/filetree/ScanCache.h"

#include <fstream>

#include <sys/stat.h>

using namespace mwtest;
using Kind = ScanState::Kind;
using namespace std::chrono_literals;

namespace {

class Launch : public ControllerTest {
protected:
    Launch() { folder = files.path("home/user/docs"); }

    // Caches a small tree of `folder` now, with the given lifetime.
    FileTreePtr cacheFolder(std::int64_t ttlHours = 24)
    {
        // Two files of 10 and 20 bytes: the tests recognise the reopened tree by its size of 30
        // and its file count of 2.
        auto tree = makeTree(folder, {"a.txt=10", "sub/b.txt=20"});
        store->save(folder, *tree, ttlHours);
        return tree;
    }

    // Makes `folder` the root a launch tries to reopen. Without this call the launch looks for a
    // cached "/" instead.
    void rememberFolder() { settings->setLastScanURL(fileUrl(folder)); }

    MainWindowController& launch(ReviewLaunchMode mode = ReviewLaunchMode::None, bool showOnboarding = false)
    {
        // make() only builds the controller; windowShown() sets the launch going. A test that must
        // act between the two calls make() itself.
        make(mode, showOnboarding).sheets()->windowShown();
        return *controller;
    }

    // Either event ends the wait, so a launch that takes the wrong branch fails at the check that
    // follows instead of running into the timeout.
    bool waitForCacheEvent()
    {
        return waitUntil(
            [this] { return !eventsNamed("scan_cache_hit").empty() || !eventsNamed("scan_cache_miss").empty(); });
    }

    void writeFile(const std::string& path, const std::string& content)
    {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the launch reads it. Binary mode keeps encoded trees byte for byte.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    std::string folder;
};

TEST_F(Launch, ACachedTreeReopensOnlyWhileItIsFresh)
{
    // A tree is fresh while 0 <= age < ttlHours. An age of -1 s means a save dated in the future,
    // 24 h - 1 s still passes, exactly 24 h is already stale, and a lifetime of 0 is stale even at
    // age 0.
    struct Case {
        std::chrono::seconds age;
        std::int64_t ttlHours;
        bool fresh;
    };
    for (const Case c : {Case {-1s, 24, false}, Case {0s, 24, true}, Case {2h, 24, true}, Case {24h - 1s, 24, true},
                         Case {24h, 24, false}, Case {0s, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "age " << c.age.count() << " s, ttl " << c.ttlHours);
        tracked.clear();
        calls.clear();
        const auto savedAt = clock.now();
        cacheFolder(c.ttlHours);
        rememberFolder();
        // The clock moves between save and launch, so the launch sees exactly this age.
        clock.advance(c.age);
        launch();
        ASSERT_TRUE(waitForCacheEvent());
        if (c.fresh) {
            EXPECT_EQ(session().scanState().kind, Kind::complete);
            ASSERT_FALSE(session().rootNode().isNull());
            EXPECT_EQ(session().rootNode()->size(), 30u);
            EXPECT_TRUE(selection().selectedNode().isNull());
            // A reopened tree was not scanned in this session, so it has no elapsed time and no
            // skipped items.
            EXPECT_FALSE(session().lastScanElapsed());
            EXPECT_EQ(session().lastScanSkipped(), 0);
            EXPECT_EQ(session().lastScanURL(), fileUrl(folder));
            EXPECT_TRUE(calls.empty());
            const auto hit = eventsNamed("scan_cache_hit");
            ASSERT_EQ(hit.size(), 1u);
            EXPECT_EQ(hit[0].properties.value("root"), QString::fromStdString(folder));
            // The age is reported in fractional hours: 2 h is 7200 / 3600 = 2.0.
            EXPECT_NEAR(hit[0].properties.value("age_hours").toDouble(), c.age.count() / 3600.0, 1e-9);
            EXPECT_TRUE(eventsNamed("scan_completed").empty());
        } else {
            // The miss names the folder that was to be reopened, although the scan that follows
            // goes to "/".
            ASSERT_EQ(eventsNamed("scan_cache_miss").size(), 1u);
            EXPECT_EQ(eventsNamed("scan_cache_miss")[0].properties,
                      (QVariantMap {{"root", QString::fromStdString(folder)}, {"reason", "stale"}}));
            ASSERT_TRUE(waitForCalls(1));
            EXPECT_EQ(lastCall().path, "/"); // a miss scans the whole drive, not the folder
        }
        // Back to the time of the save, so that the ages don't add up from round to round.
        clock.set(savedAt);
    }
}

TEST_F(Launch, FirstLaunchMissesAndScansTheWholeDrive)
{
    launch();
    ASSERT_TRUE(waitForCacheEvent());
    // Nothing was ever saved, hence "no_cache"; "stale" is for an entry that was found but can't
    // be used.
    EXPECT_EQ(eventsNamed("scan_cache_miss")[0].properties, (QVariantMap {{"root", "/"}, {"reason", "no_cache"}}));
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(lastCall().path, "/");
    EXPECT_TRUE(sheets().didAutoStartScan());
}

TEST_F(Launch, ACachedWholeDriveReopensWithTheHomeFolderSelected)
{
    auto tree = makeTree("/", {"home/user/a=1", "usr/b=5"});
    store->save("/", *tree, 24);
    launch();
    ASSERT_TRUE(waitForCacheEvent());
    ASSERT_FALSE(selection().selectedNode().isNull());
    EXPECT_EQ(selection().selectedNode()->path(), "/home/user");
    // Preselecting the home folder must leave no trace in the history: no entry to go back to, and
    // no leftover flag that would swallow the next real push.
    EXPECT_FALSE(selection().suppressNextHistoryPush());
    EXPECT_TRUE(selection().navStack().empty());
}

TEST_F(Launch, BadCacheFilesAreMissesWithTheRightReason)
{
    // Both paths are taken before anything is saved and hold for every round, though the cache
    // folder is deleted and rebuilt each time.
    const std::string sidecar = store->sidecarPath(folder);
    const std::string treeFile = store->treeFilePath(folder);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* reason;
    };
    // A sidecar that can't be read or parsed gives "no_cache". A readable sidecar gives "stale"
    // when its tree file fails or its date lies ahead of the clock.
    const std::vector<Case> cases {
        {"tree file truncated", [&] { ::truncate(treeFile.c_str(), 40); }, "stale"},
        {"tree file garbage", [&] { writeFile(treeFile, "VSTR not a tree"); }, "stale"},
        {"tree file of another root", [&] {
             // Well-formed and also 30 bytes in total, but rooted at /elsewhere: decoding without
             // an error is not enough to be accepted.
             auto other = makeTree("/elsewhere", {"x=30"});
             writeFile(treeFile, [&] {
                 const auto bytes = ScanCache::encode(*other, ScanCacheMeta {"/elsewhere", clock.now(), 24, 30, 1, 0});
                 return std::string(bytes.begin(), bytes.end());
             }());
         }, "stale"},
        {"sidecar garbage", [&] { writeFile(sidecar, "{not json"); }, "no_cache"},
        {"sidecar unreadable", [&] { ::chmod(sidecar.c_str(), 0); }, "no_cache"},
        {"sidecar a folder", [&] { ::unlink(sidecar.c_str()); ::mkdir(sidecar.c_str(), 0700); }, "no_cache"},
        {"sidecar a FIFO", [&] { ::unlink(sidecar.c_str()); ::mkfifo(sidecar.c_str(), 0600); }, "no_cache"},
        {"sidecar huge", [&] { ::truncate(sidecar.c_str(), 1LL << 30); }, "no_cache"},
        {"sidecar future-dated", [&] {
             // Starts from the entry just saved, so the date is the only thing that differs from a
             // good sidecar.
             auto meta = store->load(folder)->meta;
             meta.scannedAt = clock.now() + 48h;
             writeFile(sidecar, meta.toJson());
         }, "stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "sidecar unreadable" && ::geteuid() == 0)
            continue; // root reads it anyway
        tracked.clear();
        calls.clear();
        // Earlier cases leave a folder, a FIFO or an unreadable file at the sidecar's path, which
        // could get in the way of the next save.
        testsupport::removeTree(files.path("cache/scans"));
        files.dir("cache/scans");
        cacheFolder();
        rememberFolder();
        c.spoil();
        launch();
        // This also catches a hang: opening a FIFO for reading normally blocks until there is a
        // writer, and then no event would come.
        ASSERT_TRUE(waitForCacheEvent());
        ASSERT_EQ(eventsNamed("scan_cache_miss").size(), 1u);
        EXPECT_EQ(eventsNamed("scan_cache_miss")[0].properties.value("reason"), c.reason);
        EXPECT_TRUE(session().rootNode().isNull());
        ASSERT_TRUE(waitForCalls(1));
        EXPECT_EQ(lastCall().path, "/");
    }
}

TEST_F(Launch, AScanStartedDuringTheLoadWinsAndNoCacheEventIsRecorded)
{
    cacheFolder();
    rememberFolder();
    launch();
    session().requestScan(fileUrl("/data/other")); // before the load's answer is handled
    store->loadInBackground(folder).waitForFinished(); // queued behind the launch's load on the cache's worker
    // The load is finished by now; settling lets its answer be handled, so the missing events
    // below mean that it was ignored and not merely late.
    settle();
    EXPECT_TRUE(eventsNamed("scan_cache_hit").empty());
    EXPECT_TRUE(eventsNamed("scan_cache_miss").empty());
    EXPECT_TRUE(session().rootNode().isNull());
    EXPECT_EQ(session().scanState().kind, Kind::scanning);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(lastCall().path, "/data/other");
}

TEST_F(Launch, TheLaunchTakesTheTreePrefetchedForItsRootOnly)
{
    const std::string other = files.path("home/user/other");
    for (const bool sameRoot : {true, false}) {
        SCOPED_TRACE(sameRoot ? "prefetched its root" : "prefetched another root");
        tracked.clear();
        store->save(other, *makeTree(other, {"c.txt=5"}), 24);
        cacheFolder();
        rememberFolder();
        // Counted after the saves, so the difference covers just the prefetch and the launch.
        const int before = store->fileLoadCount();
        // reopenTarget() supplies the root from the same settings the launch uses, here converted
        // from a URL to a path.
        store->prefetch(sameRoot ? LocalPath::bytesFromUrl(ScanSession::reopenTarget(*settings)).toStdString() : other);
        launch();
        ASSERT_TRUE(waitForCacheEvent());
        // With the same root the launch takes the prefetched tree, so one read serves both. With
        // another root the prefetch read is of no use and the folder needs its own, which makes 2.
        EXPECT_EQ(store->fileLoadCount() - before, sameRoot ? 1 : 2);
        ASSERT_EQ(eventsNamed("scan_cache_hit").size(), 1u);
        ASSERT_FALSE(session().rootNode().isNull());
        EXPECT_EQ(session().rootNode()->path(), folder);
        EXPECT_EQ(session().rootNode()->size(), 30u);
        EXPECT_EQ(session().rootNode()->fileCount(), 2u);
        EXPECT_EQ(session().lastScanURL(), fileUrl(folder));
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(Launch, AScanAskedForBeforeTheLaunchDropsThePrefetchedTree)
{
    cacheFolder();
    rememberFolder();
    const int before = store->fileLoadCount();
    store->prefetch(folder);
    // Built but not launched: windowShown() is not called, so the scan request is the first thing
    // the controller handles.
    make();
    session().requestScan(fileUrl("/data/other"));
    EXPECT_TRUE(store->loadInBackground(folder).result()); // read afresh: nothing was kept for it
    // One read for the prefetch and one for the load above. A prefetched tree that had been kept
    // would leave the count at 1.
    EXPECT_EQ(store->fileLoadCount() - before, 2);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(lastCall().path, "/data/other");
}

TEST_F(Launch, LaunchModesDecideWhatOpens)
{
    struct Case {
        ReviewLaunchMode mode;
        bool autoScan;
        bool sheet;
        bool onboarding;
    };
    for (const Case c : {Case {ReviewLaunchMode::None, true, false, false},
                         Case {ReviewLaunchMode::Settings, true, false, false},
                         Case {ReviewLaunchMode::Permissions, true, true, false},
                         Case {ReviewLaunchMode::Onboarding, false, false, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        tracked.clear();
        calls.clear();
        launch(c.mode);
        EXPECT_EQ(sheets().didAutoStartScan(), c.autoScan);
        EXPECT_EQ(sheets().showProtectedOverlay(), c.sheet);
        EXPECT_FALSE(sheets().protectedOverlayLabel());
        EXPECT_EQ(sheets().showOnboarding(), c.onboarding);
        if (c.autoScan) {
            ASSERT_TRUE(waitForCalls(1));
        } else {
            // Gives an unwanted scan time to appear before its absence is checked.
            settle();
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(Launch, PermissionsModeWithoutAccessAsksForTheSheetAgainWithTheFullDriveLabel)
{
    setAccess(false);
    launch(ReviewLaunchMode::Permissions);
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_FALSE(sheets().protectedOverlayLabel());
    ASSERT_TRUE(waitForCacheEvent());
    // The label arrives after the miss: the launch then wants the whole drive, which it may not
    // read, so it asks for access instead of starting a scan.
    ASSERT_TRUE(waitUntil([&] { return sheets().protectedOverlayLabel().has_value(); }));
    EXPECT_EQ(*sheets().protectedOverlayLabel(), "your full drive");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(eventsNamed("fda_prompt_viewed").size(), 1u); // the same showing, relabelled
}

TEST_F(Launch, TheOnboardingSheetHoldsTheAutoScanBackUntilItCompletes)
{
    launch(ReviewLaunchMode::None, true);
    settle();
    EXPECT_FALSE(sheets().didAutoStartScan());
    EXPECT_TRUE(calls.empty());

    sheets().setShowOnboarding(false);
    sheets().triggerAutoScanIfNeeded();
    // The second trigger must do nothing; one call and one miss event are expected below.
    sheets().triggerAutoScanIfNeeded();
    ASSERT_TRUE(waitForCalls(1));
    settle();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(eventsNamed("scan_cache_miss").size(), 1u);
}

TEST_F(Launch, GrantingAccessRescansTheLastTargetOnce)
{
    setAccess(false);
    // This mode starts no scan by itself, so there is no last target when access is granted.
    launch(ReviewLaunchMode::Onboarding);
    setAccess(true); // no target yet: nothing starts
    EXPECT_TRUE(calls.empty());

    sheets().setShowOnboarding(false);
    session().requestScan(fileUrl("/data/photos"));
    ASSERT_EQ(calls.size(), 1u);
    setAccess(false); // revoked: nothing
    EXPECT_EQ(calls.size(), 1u);
    // Only the change from refused to granted rescans, and it repeats the last target.
    setAccess(true);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(lastCall().path, "/data/photos");

    sheets().setShowOnboarding(true);
    setAccess(false);
    setAccess(true); // the onboarding sheet is up: nothing
    EXPECT_EQ(calls.size(), 2u);
}

} // namespace
