/*
 * Drives scan sessions through a real controller while the tests play the engine. A request
 * becomes a recorded entry in calls, and the test feeds that entry's sink with progress and one
 * ending. Settling then runs the queued work that carries those values into the session. From
 * there the tests check the scan state, the tree, the selection, the access sheet, the saved
 * settings, the cache and the tracked events. Order matters: a call must be recorded before its
 * sink is used, and sent values must be delivered before anything is asserted.
 */
#include "ControllerFixture.h"

#include "Vostrand/diagnostics/VostrandScanStats.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/mainwindow/ScanUpdatePump.h"

#include <QSignalSpy>

using namespace mwtest;
using Kind = ScanState::Kind;

namespace {

// Shares the opening steps of the folder tests. The base fixture supplies the fake clock, timers,
// access flag and event log that the tests change between those steps.
class ScanControl : public ControllerTest {
protected:
    // A folder scan that has started and been handed to the sequential engine.
    EngineCall& startFolderScan(const std::string& folder = "/data/photos")
    {
        // The wait is for a total of one call, so a loop that comes here again has to clear calls
        // first. Otherwise the wait ends at once on the old entry and the test feeds a finished
        // scan.
        make().session()->requestScan(fileUrl(folder));
        // EXPECT, not ASSERT, because a gtest ASSERT returns without a value and so cannot stand
        // in a function that returns a reference.
        EXPECT_TRUE(waitForCalls(1));
        return lastCall();
    }

    void deliver() { settle(); }
};

TEST_F(ScanControl, AFolderScanRunsFromRequestToCachedTreeWithItsEvents)
{
    // Set before the request, because the engine receives the option with its call.
    settings->setShowHiddenFiles(true);
    EngineCall& call = startFolderScan();
    EXPECT_EQ(call.engine, "sequential");
    EXPECT_EQ(call.path, "/data/photos");
    EXPECT_TRUE(call.options.showHidden);
    EXPECT_TRUE(call.options.hasFullDiskAccess);
    EXPECT_EQ(session().scanState().kind, Kind::scanning);
    // No progress has been sent yet: the session fills in the target path and the start time
    // itself, so the window has something to show from the first moment.
    EXPECT_EQ(session().scanState().progress.currentPath, "/data/photos");
    EXPECT_EQ(session().scanState().progress.startTime, clock.now());
    EXPECT_TRUE(session().hasScanTask());
    ASSERT_EQ(eventsNamed("scan_started").size(), 1u);
    EXPECT_EQ(eventsNamed("scan_started")[0].properties,
              (QVariantMap {{"target", "folder"}, {"full_disk_access", true}}));

    const auto startedAt = clock.now();
    call.sink.send(progress("/data/photos/a", 2, 3));
    deliver();
    EXPECT_EQ(session().scanState().progress.filesScanned, 2);

    clock.advance(std::chrono::milliseconds(2500));
    auto tree = makeTree("/data/photos", {"a.jpg=700", "b/c.jpg=300", "b/d/"});
    // The last progress names the original start time, with the clock now 2500 ms past it, so the
    // elapsed time comes out as 2.5 s. Its third argument, 3, is the skipped count that the
    // session keeps after completion.
    call.sink.send([&] { auto p = progress("/data/photos", 2, 3); p.startTime = startedAt; return p; }());
    call.sink.finish(ScanCompleted {tree});
    deliver();

    EXPECT_EQ(session().scanState().kind, Kind::complete);
    EXPECT_FALSE(session().hasScanTask());
    EXPECT_EQ(session().rootNode().tree(), tree);
    EXPECT_TRUE(selection().selectedNode().isNull()); // folder scans start without a selection
    ASSERT_TRUE(session().lastScanElapsed());
    EXPECT_DOUBLE_EQ(*session().lastScanElapsed(), 2.5);
    EXPECT_EQ(session().lastScanSkipped(), 3);
    EXPECT_EQ(settings->lastScanURL(), fileUrl("/data/photos"));
    ASSERT_FALSE(settings->recentScans().isEmpty());
    EXPECT_EQ(settings->recentScans().front().url, fileUrl("/data/photos"));
    EXPECT_EQ(VostrandScanStats::shared().snapshot().lastTotalFiles, 2);
    EXPECT_EQ(VostrandScanStats::shared().snapshot().lastFailed, false);

    ASSERT_EQ(eventsNamed("scan_completed").size(), 1u);
    // The numbers follow from the tree: 700 + 300 = 1000 bytes, two files, and two folders (b and
    // b/d), so the root is not counted. Bytes, files, folders, duration and access each go out
    // under two names, and both must agree. hidden_count carries the skipped count 3, not a number
    // of hidden files.
    EXPECT_EQ(eventsNamed("scan_completed")[0].properties,
              (QVariantMap {{"total_bytes", qint64(1000)}, {"bytes", qint64(1000)}, {"file_count", qint64(2)},
                            {"files", qint64(2)}, {"folder_count", qint64(2)}, {"folders", qint64(2)},
                            {"hidden_count", qint64(3)}, {"skipped_items", qint64(3)},
                            {"duration_ms", qint64(2500)}, {"elapsed_ms", qint64(2500)}, {"has_fda", true},
                            {"full_disk_access", true}, {"target", "folder"}}));

    // The save runs on the cache's worker; a load queued after it sees the tree.
    auto cached = store->loadInBackground("/data/photos").result();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->meta.ttlHours, 24);
    EXPECT_EQ(cached->tree->root().size(), 1000u);
}

// Turbo needs both the setting and a solid-state volume. The skipped event reports a wish that
// could not be met, so it appears only with the setting on and the volume not solid-state; with
// the setting off there is nothing to report.
TEST_F(ScanControl, EngineFollowsTheTurboSettingAndTheVolume)
{
    struct Case {
        bool turbo;
        bool ssd;
        const char* engine;
        bool skippedEvent;
    };
    for (const Case c : {Case {true, true, "turbo", false}, Case {true, false, "sequential", true},
                         Case {false, true, "sequential", false}}) {
        SCOPED_TRACE(testing::Message() << "turbo " << c.turbo << " ssd " << c.ssd);
        // Events and calls pile up over the rows. Without clearing them the wait below would pass
        // on the previous row's call, and the event counts would add up.
        tracked.clear();
        calls.clear();
        settings->setUseTurboScan(c.turbo);
        *solidState = c.ssd;
        make().session()->requestScan(fileUrl("/data"));
        ASSERT_TRUE(waitForCalls(1));
        EXPECT_EQ(lastCall().engine, c.engine);
        const auto skipped = eventsNamed("scan_turbo_skipped");
        EXPECT_EQ(skipped.size(), c.skippedEvent ? 1u : 0u);
        if (c.skippedEvent) {
            EXPECT_EQ(skipped[0].properties, (QVariantMap {{"reason", "hdd"}}));
        }
        // The start is tracked ahead of the engine choice, so it comes first even in the row that
        // also tracks a skipped turbo scan.
        EXPECT_EQ(eventNames().front(), "scan_started");
    }
}

TEST_F(ScanControl, AProbeAnswerForAReplacedScanStartsNoEngine)
{
    settings->setUseTurboScan(true);
    make().session()->requestScan(fileUrl("/data/one"));
    session().rescan(); // replaces the first before its probe answered
    settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(lastCall().path, "/data/one");
    // Both requests count as started scans although only one reached an engine, so the number of
    // start events can exceed the number of engine calls.
    EXPECT_EQ(eventsNamed("scan_started").size(), 2u);
}

// The sheet needs two things at once: the engine reports a denied permission, and access is
// missing when the failure arrives. A denial despite access, or another error without access,
// leaves it closed.
TEST_F(ScanControl, EngineFailuresRecordTheErrorAndRaiseTheSheetOnlyForAMissingPermission)
{
    struct Case {
        bool permissionDenied;
        bool access;
        const char* reason;
        bool sheet;
    };
    for (const Case c : {Case {true, false, "permission_denied", true}, Case {true, true, "permission_denied", false},
                         Case {false, false, "error", false}}) {
        SCOPED_TRACE(testing::Message() << "denied " << c.permissionDenied << " access " << c.access);
        tracked.clear();
        calls.clear();
        setAccess(true);
        EngineCall& call = startFolderScan();
        // Access changes between start and failure, so has_fda in the event below has to come from
        // the moment of failing, not from the start.
        setAccess(c.access);
        clock.advance(std::chrono::milliseconds(1234));
        call.sink.finish(ScanError {"Full Disk Access required", c.permissionDenied});
        deliver();
        EXPECT_EQ(session().scanState(), ScanState::failed({"Full Disk Access required", c.permissionDenied}));
        EXPECT_TRUE(session().rootNode().isNull());
        EXPECT_EQ(VostrandScanStats::shared().snapshot().lastFailed, true);
        ASSERT_EQ(eventsNamed("scan_failed").size(), 1u);
        EXPECT_EQ(eventsNamed("scan_failed")[0].properties,
                  (QVariantMap {{"reason", c.reason}, {"error_type", "ScanError"}, {"duration_ms", qint64(1234)},
                                {"file_count", qint64(0)}, {"has_fda", c.access}, {"target", "folder"}}));
        EXPECT_EQ(sheets().showProtectedOverlay(), c.sheet);
        if (c.sheet) {
            EXPECT_EQ(sheets().protectedOverlayLabel(), QStringLiteral("your full drive"));
        }
    }
}

// An empty result fails only if the tree has size 0, the root has no children and at least one
// item was skipped. Any one of the three being otherwise makes it a valid result.
TEST_F(ScanControl, AnEmptyResultFailsOnlyWhenItHadUnreadableItems)
{
    struct Case {
        std::vector<std::string> entries;
        std::int64_t skipped;
        bool access;
        bool succeeds;
    };
    const std::vector<Case> cases {
        {{}, 0, true, true},               // an empty folder is a result
        {{"empty/"}, 4, true, true},       // children count even at size 0
        {{"f=1"}, 4, true, true},          // a size counts
        {{}, 1, true, false},              // nothing readable
        {{}, 2, false, false},             // ... and without access the sheet comes up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "entries " << c.entries.size() << " skipped " << c.skipped);
        tracked.clear();
        calls.clear();
        setAccess(c.access);
        EngineCall& call = startFolderScan();
        // The finished tree says nothing about skipped items; the count comes only from progress,
        // so this has to be sent before the ending.
        call.sink.send(progress("/data/photos", 0, c.skipped));
        clock.advance(std::chrono::seconds(3));
        call.sink.finish(ScanCompleted {makeTree("/data/photos", c.entries)});
        deliver();
        if (c.succeeds) {
            EXPECT_EQ(session().scanState().kind, Kind::complete);
            EXPECT_FALSE(session().rootNode().isNull());
            continue;
        }
        // The failure is marked as a permission problem exactly when access is missing, and the
        // sheet follows the same condition: the row with access and one skipped item fails without
        // a sheet.
        EXPECT_EQ(session().scanState(), ScanState::failed({ScanSession::kEmptyResultMessage.toStdString(),
                                                              !c.access}));
        EXPECT_TRUE(session().rootNode().isNull());
        ASSERT_EQ(eventsNamed("scan_failed").size(), 1u);
        EXPECT_EQ(eventsNamed("scan_failed")[0].properties,
                  (QVariantMap {{"reason", "empty_result"}, {"duration_ms", qint64(3000)}, {"file_count", qint64(0)},
                                {"skipped_items", qint64(c.skipped)}, {"has_fda", c.access},
                                {"target", "folder"}}));
        EXPECT_EQ(sheets().showProtectedOverlay(), !c.access);
        EXPECT_TRUE(eventsNamed("scan_completed").empty());
    }
}

TEST_F(ScanControl, CancelledAndFailedScansKeepThePreviousTree)
{
    EngineCall& first = startFolderScan();
    auto tree = makeTree("/data/photos", {"a=5"});
    first.sink.finish(ScanCompleted {tree});
    deliver();

    session().rescan();
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(session().scanState().kind, Kind::scanning);
    EXPECT_EQ(session().rootNode().tree(), tree); // shown while the new scan runs
    // Here the engine itself reports the cancellation. The state goes to idle rather than back to
    // complete, while the earlier tree stays on show, so a tree can be present without a complete
    // state.
    lastCall().sink.finish(ScanCancelled {});
    deliver();
    EXPECT_EQ(session().scanState().kind, Kind::idle);
    EXPECT_EQ(session().rootNode().tree(), tree);
    ASSERT_EQ(eventsNamed("scan_cancelled").size(), 1u);
    EXPECT_TRUE(eventsNamed("scan_cancelled")[0].properties.isEmpty());
}

TEST_F(ScanControl, ARequestDuringAScanWaitsInTheAlertAndTheNewestTargetWins)
{
    // This reference is used again after a second call has been recorded, so a recorded call must
    // stay where it is when another one is added.
    EngineCall& running = startFolderScan("/data/photos");
    session().requestScan(fileUrl("/data/music"));
    session().requestScan(fileUrl("/data/video"));
    EXPECT_EQ(calls.size(), 1u);
    // There is one pending slot, not a queue: video replaces music, and the alert names the last
    // path component of the running and the newest target.
    EXPECT_EQ(session().pendingScanRequest(), fileUrl("/data/video"));
    EXPECT_EQ(session().alertMessage(), "Vostrand is still scanning photos. Cancel that scan and start a new one "
                                          "for video?");

    session().keepCurrentScan();
    EXPECT_TRUE(session().pendingScanRequest().isEmpty());
    EXPECT_FALSE(running.sink.isCancelled());

    // Keeping the current scan emptied the slot, so the target must be requested again before
    // there is something to start.
    session().requestScan(fileUrl("/data/video"));
    session().cancelAndStartPending();
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_TRUE(session().pendingScanRequest().isEmpty());
    EXPECT_TRUE(running.sink.isCancelled());
    EXPECT_EQ(lastCall().path, "/data/video");
    // The session's target moves when the new scan starts. The saved one in the settings follows
    // only after a completed scan.
    EXPECT_EQ(session().lastScanURL(), fileUrl("/data/video"));

    // The replaced walk's late elements change nothing.
    running.sink.send(progress("/data/photos/late", 99));
    running.sink.finish(ScanCompleted {makeTree("/data/photos", {"x=1"})});
    deliver();
    EXPECT_EQ(session().scanState().kind, Kind::scanning);
    EXPECT_EQ(session().scanState().progress.currentPath, "/data/video");
    EXPECT_TRUE(session().rootNode().isNull());
}

TEST_F(ScanControl, DismissingTheAlertDropsThePendingTarget)
{
    startFolderScan();
    session().requestScan(fileUrl("/data/music"));
    // Presenting the alert leaves the pending target alone; only the change to false drops it. The
    // running scan goes on either way.
    session().setAlertPresented(true);
    EXPECT_FALSE(session().pendingScanRequest().isEmpty());
    session().setAlertPresented(false);
    EXPECT_TRUE(session().pendingScanRequest().isEmpty());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ScanControl, RescanNeedsATargetAndNeverAlerts)
{
    // With no target yet, a rescan does nothing: no engine call and no change of state.
    make().session()->rescan();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(session().scanState().kind, Kind::idle);

    session().requestScan(fileUrl("/data/photos"));
    // There is no wait here, so the test counts on the engine having been called by the time
    // requestScan returns. The rescan then cancels that call and starts over at once, without
    // going through the alert.
    EngineCall& first = lastCall();
    session().rescan();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(first.sink.isCancelled());
    EXPECT_TRUE(session().pendingScanRequest().isEmpty());
    EXPECT_EQ(lastCall().path, "/data/photos");
}

TEST_F(ScanControl, TheWholeDriveWithoutAccessRaisesTheSheetAndChangesNothingElse)
{
    setAccess(false);
    make().session()->requestScan(fileUrl("/data/photos"));
    lastCall().sink.finish(ScanCompleted {makeTree("/data/photos", {"a=1"})});
    deliver();
    // Drops the events of the finished folder scan, so that the list checked at the end holds only
    // what the refused request tracked.
    tracked.clear();

    session().requestWholeDriveScan();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_EQ(sheets().protectedOverlayLabel(), QStringLiteral("your full drive"));
    EXPECT_EQ(session().lastScanURL(), fileUrl("/data/photos"));
    EXPECT_EQ(session().scanState().kind, Kind::complete);
    EXPECT_EQ(eventNames(), (std::vector<QString> {"fda_prompt_viewed"})); // the sheet's own, no scan event
}

TEST_F(ScanControl, ARefusedWholeDriveScanThatReplacedARunningOneLeavesTheWindowIdle)
{
    make().session()->requestWholeDriveScan();
    EngineCall& running = lastCall();
    running.sink.send(progress("/usr", 10));
    deliver();
    access->granted = false; // revoked while it runs; the next probe sees it
    // The rescan cancels the running scan before the access check refuses the new one. With
    // nothing left running, the state has to end at idle; staying at scanning would leave the
    // window waiting for an ending that cannot come.
    session().rescan();
    EXPECT_TRUE(running.sink.isCancelled());
    EXPECT_EQ(session().scanState().kind, Kind::idle);
    EXPECT_FALSE(session().hasScanTask());
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ScanControl, ProgressDrainedTogetherCollapsesToTheLatestBeforeTheCompletion)
{
    EngineCall& call = startFolderScan();
    QSignalSpy stateChanges(controller->session(), &ScanSession::scanStateChanged);
    for (int i = 1; i <= 50; ++i)
        call.sink.send(progress("/data/photos/f", i, i == 50 ? 7 : 0));
    deliver();
    // Fifty values sent before one delivery make a single state change, holding the fiftieth.
    EXPECT_EQ(stateChanges.count(), 1);
    EXPECT_EQ(session().scanState().progress.filesScanned, 50);

    // Progress and ending are delivered in the same pass. The progress must be applied first, or
    // its skipped count of 9 would be lost to the completed scan.
    call.sink.send(progress("/data/photos", 60, 9));
    call.sink.finish(ScanCompleted {makeTree("/data/photos", {"a=1"})});
    deliver();
    EXPECT_EQ(session().lastScanSkipped(), 9);
}

TEST_F(ScanControl, ProgressReachesTheWindowAtMostOncePerInterval)
{
    using namespace std::chrono_literals;
    constexpr auto interval = ScanUpdatePump::kProgressInterval;
    EngineCall& call = startFolderScan();
    // Created after the scan has started, so the change to scanning is not in the counts below.
    QSignalSpy stateChanges(controller->session(), &ScanSession::scanStateChanged);

    // After a quiet interval a value goes at once; within the interval later ones wait and collapse into the latest.
    call.sink.send(progress("/data/photos/a", 1));
    deliver();
    EXPECT_EQ(stateChanges.count(), 1);
    call.sink.send(progress("/data/photos/b", 2));
    deliver();
    call.sink.send(progress("/data/photos/c", 3));
    deliver();
    EXPECT_EQ(stateChanges.count(), 1);
    EXPECT_EQ(session().scanState().progress.filesScanned, 1);
    // One millisecond short of the interval the window still shows 1. At the full interval it
    // jumps to 3, and the 2 in between is never shown.
    timers.advance(interval - 1ms);
    EXPECT_EQ(stateChanges.count(), 1);
    timers.advance(1ms);
    EXPECT_EQ(stateChanges.count(), 2);
    EXPECT_EQ(session().scanState().progress.filesScanned, 3);
    EXPECT_EQ(session().scanState().progress.currentPath, "/data/photos/c");

    // An interval with nothing new ends quietly, and the next value goes at once again.
    timers.advance(interval);
    EXPECT_EQ(stateChanges.count(), 2);
    call.sink.send(progress("/data/photos/d", 4));
    deliver();
    EXPECT_EQ(stateChanges.count(), 3);

    // The end does not wait: the held value comes first (its skipped count is the scan's), and nothing after it.
    call.sink.send(progress("/data/photos/e", 5, 4));
    deliver();
    EXPECT_EQ(stateChanges.count(), 3);
    call.sink.finish(ScanCompleted {makeTree("/data/photos", {"a=1"})});
    deliver();
    EXPECT_EQ(session().scanState().kind, Kind::complete);
    EXPECT_EQ(session().lastScanSkipped(), 4);
    // Counted after the completion, so advancing two more intervals shows that no timer left from
    // the scan brings the state back to scanning.
    const int atTheEnd = stateChanges.count();
    timers.advance(interval * 2);
    EXPECT_EQ(stateChanges.count(), atTheEnd);
    EXPECT_EQ(session().scanState().kind, Kind::complete);

    // A value held for a scan that is replaced never arrives.
    session().rescan();
    ASSERT_TRUE(waitForCalls(2));
    EngineCall& next = lastCall();
    next.sink.send(progress("/data/photos/x", 10));
    deliver();
    next.sink.send(progress("/data/photos/y", 11));
    deliver();
    // The first value went out at once and the second, 11, is held by the interval. That held
    // value is what the rescan must discard.
    EXPECT_EQ(session().scanState().progress.filesScanned, 10);
    session().rescan();
    ASSERT_TRUE(waitForCalls(3));
    timers.advance(interval * 2);
    EXPECT_EQ(session().scanState().kind, Kind::scanning);
    EXPECT_EQ(session().scanState().progress.filesScanned, 0); // the new scan's start, not the old held value
}

TEST_F(ScanControl, TheSettingsFileIsWrittenInATurnAfterTheTreeHandover)
{
    EngineCall& call = startFolderScan();
    const FileTreePtr tree = makeTree("/data/photos", {"a=1"});
    call.sink.finish(ScanCompleted {tree});
    // Only what is queued now: the pump's pass that installs the tree.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // The tree is in place while both settings are still empty, so code that reacts to the new
    // tree cannot yet read the new target from the settings. The later delivery fills them.
    ASSERT_EQ(session().rootNode().tree(), tree);
    EXPECT_TRUE(settings->lastScanURL().isEmpty());
    EXPECT_TRUE(settings->recentScans().isEmpty());

    deliver();
    EXPECT_EQ(settings->lastScanURL(), fileUrl("/data/photos"));
    ASSERT_EQ(settings->recentScans().size(), 1);
    EXPECT_EQ(settings->recentScans().front().url, fileUrl("/data/photos"));
}

// Candidates are tried in order: the user's home, /home, /Applications, /Library. One without
// children is passed over: in the second row /home/user is empty, but /home has children and is
// chosen. A drive with none of them, as with only /var, completes without a selection.
TEST_F(ScanControl, AWholeDriveScanSelectsTheFirstCandidateFolderWithChildren)
{
    struct Case {
        std::vector<std::string> entries;
        std::string expected; // path of the selection, "" for none
    };
    const std::vector<Case> cases {
        {{"home/user/a=1", "home/other/b=1", "Library/x=1"}, "/home/user"},
        {{"home/user/", "home/other/b=1", "Library/x=1"}, "/home"}, // an empty home is passed over
        {{"home/", "Applications/App=1", "Library/x=1"}, "/Applications"},
        {{"Library/x=1"}, "/Library"},
        {{"var/x=1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        calls.clear();
        make().session()->requestWholeDriveScan();
        lastCall().sink.finish(ScanCompleted {makeTree("/", c.entries)});
        deliver();
        ASSERT_EQ(session().scanState().kind, Kind::complete);
        EXPECT_EQ(selection().selectedNode() ? selection().selectedNode()->path() : "", c.expected);
        // The automatic selection leaves no history, so Back has nothing to return to until the
        // user selects something else.
        EXPECT_TRUE(selection().navStack().empty());
        // Events are not cleared between the rows, so the newest one is read.
        ASSERT_EQ(eventsNamed("scan_completed").back().properties.value("target"), "volume");
    }
}

TEST_F(ScanControl, ScanStartClearsTheSelectionAndHoverAndTheCurrentScanLabelNamesTheTarget)
{
    make();
    EXPECT_EQ(session().currentScanLabel(), "your last scan");
    session().requestWholeDriveScan();
    EXPECT_EQ(session().currentScanLabel(), "your full drive");
    lastCall().sink.finish(ScanCompleted {makeTree("/", {"home/user/a=1"})});
    deliver();
    ASSERT_FALSE(selection().selectedNode().isNull());
    selection().hover(selection().selectedNode());

    // The name holds markup and a newline, and the label returns it unchanged, so whoever displays
    // the label has to treat it as plain text.
    session().requestScan(fileUrl("/data/My <b>Photos<b>\nnew"));
    EXPECT_TRUE(selection().selectedNode().isNull());
    EXPECT_TRUE(selection().hoveredNode().isNull());
    EXPECT_EQ(session().currentScanLabel(), "My <b>Photos<b>\nnew");
    EXPECT_EQ(selection().navStack().size(), 1u); // the cleared selection stays reachable with Back
}

TEST_F(ScanControl, TheFolderChooserScansWhatTheUserConfirms)
{
    make().session()->openFolderPanel();
    EXPECT_TRUE(chooser.isOpen());
    chooser.reject();
    EXPECT_TRUE(calls.empty());

    session().openFolderPanel();
    // A confirmed URL that is not a local file is ignored: no scan starts, and the chooser can be
    // opened again.
    chooser.accept(QUrl(QStringLiteral("https://example.com/x")));
    EXPECT_TRUE(calls.empty());

    session().openFolderPanel();
    chooser.accept(fileUrl("/data/chosen"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(lastCall().path, "/data/chosen");
    EXPECT_EQ(chooser.title(), "Select a folder to scan");
    EXPECT_EQ(chooser.acceptLabel(), "Scan");
}

TEST_F(ScanControl, ARealFolderThatVanishesOrTurnsIntoAFileFailsTheScan)
{
    // The real engine against the file system.
    ScanService service(clock);
    auto real = [&](const std::string& path, ScanEntryRules::Options options) { return service.scan(path, options); };
    // Built by hand instead of with make(), because the engine has to be swapped in the services
    // before they move into the controller.
    MainWindowServices s = services();
    s.scanService = real;
    controller = std::make_unique<MainWindowController>(std::move(s), ReviewLaunchMode::None, false);

    files.file("not-a-folder", "x");
    for (const std::string& path : {files.path("gone"), files.path("not-a-folder")}) {
        SCOPED_TRACE(path);
        session().requestScan(fileUrl(path));
        // This relies on requestScan setting the scanning state before it returns. Otherwise the
        // second path would find the first one's failed state and the wait would end at once. It
        // also lets each scan end before the next request, which would otherwise wait in the
        // alert.
        ASSERT_TRUE(waitUntil([&] { return session().scanState().kind != Kind::scanning; }));
        EXPECT_EQ(session().scanState().kind, Kind::failed);
        EXPECT_TRUE(session().rootNode().isNull());
    }
}

} // namespace

// The quit's first step: a scan at its last moments is cancelled, not completed (no tree, no cache save, no last-scan
// target), and whoever asks afterwards (a rescan, the alert, the launch load's miss) starts no scan.
TEST_F(ScanControl, AfterTheQuitsFirstStepTheScanInFlightEndsUnsavedAndNoScanStarts)
{
    EngineCall& call = startFolderScan();
    session().requestScan(fileUrl("/data/next")); // waits in the alert
    session().stopForQuit();
    EXPECT_EQ(session().scanState().kind, Kind::idle);
    EXPECT_FALSE(session().hasScanTask());
    EXPECT_TRUE(session().pendingScanRequest().isEmpty());

    // The engine finishes after the stop, as a walk in its last moments can. Its tree must be
    // dropped even though it arrives whole.
    call.sink.finish(ScanCompleted {makeTree("/data/photos", {"a=5"})});
    deliver();
    EXPECT_TRUE(session().rootNode().isNull());
    EXPECT_TRUE(settings->lastScanURL().isEmpty());
    EXPECT_FALSE(store->loadInBackground("/data/photos").result()) << "the cancelled scan was saved";
    EXPECT_TRUE(eventsNamed("scan_completed").empty());

    session().requestScan(fileUrl("/data/other"));
    session().rescan();
    session().cancelAndStartPending();
    session().requestWholeDriveScan();
    session().reopenLastScan([] { return true; });
    // Runs whatever the five attempts above may have queued, so that an engine started late would
    // still show up in the count. The one call expected is the scan from before the quit.
    settle();
    EXPECT_EQ(calls.size(), 1u) << "a scan started during the quit";
    EXPECT_TRUE(session().rootNode().isNull());
}
