/*
 * Checks the sheet that asks for Full Disk Access: its wording, its buttons, its analytics events
 * and what follows a grant. Each test presents the sheet through the sheets controller, changes
 * access with setAccess() and moves the manual timers to reach the delayed close. A grant while
 * the sheet is up records an event at once and closes the sheet 600 ms later, and that close also
 * asks for a rescan. The scans counted here are those the scripted engines were asked for, so no
 * disk is walked.
 */
#include "ControllerFixture.h"

using namespace mwtest;
using namespace std::chrono_literals;

namespace {

class FdaSheet : public ControllerTest {
protected:
    // The model belongs to the controller's sheets, so make() must have run.
    FdaSheetModel& sheet() { return *sheets().fdaSheet(); }
};

// Without a label the sheet uses its generic wording and the trigger "generic"; a given label goes
// into both texts and is itself the trigger.
TEST_F(FdaSheet, TextsAndEventPropertiesFollowTheLabel)
{
    make();
    struct Case {
        std::optional<QString> label;
        const char* headline;
        const char* explanation;
        const char* trigger;
    };
    const std::vector<Case> cases {
        {std::nullopt, "Show the rest of your disk",
         "Linux keeps other users' files and some system folders behind file permissions. Allow Full Disk Access to "
         "include them in the sunburst.",
         "generic"},
        {QStringLiteral("your full drive"), "Show your full drive in your sunburst",
         "Vostrand can scan your full drive once you grant Full Disk Access. Linux keeps other users' files and some "
         "system folders behind file permissions.",
         "your full drive"},
        {QString(), "Show  in your sunburst",
         "Vostrand can scan  once you grant Full Disk Access. Linux keeps other users' files and some system folders "
         "behind file permissions.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headline);
        // Drops the previous case's events, so the count of one below belongs to this showing
        // alone.
        tracked.clear();
        sheets().presentProtectedOverlay(c.label);
        EXPECT_EQ(sheet().headline(), c.headline);
        EXPECT_EQ(sheet().explanation(), c.explanation);
        // An ASSERT, because the next line indexes the first event.
        ASSERT_EQ(eventsNamed("fda_prompt_viewed").size(), 1u);
        EXPECT_EQ(eventsNamed("fda_prompt_viewed")[0].properties,
                  (QVariantMap {{"platform", "linux"}, {"trigger", c.trigger}}));
        // The sheet has to come down between cases, as presenting it while it is up would not
        // record a new view.
        sheets().dismissProtectedOverlay();
    }
    EXPECT_EQ(sheet().steps(), (QStringList {"Open your File Manager", "Open the folder's Properties, then Permissions",
                                             "Give your account read access"}));
}

TEST_F(FdaSheet, StatesFollowAccessAndButtonsRecordTheirEvents)
{
    // Access is taken away before the sheet opens, which is what makes it start monitoring.
    setAccess(false);
    make().sheets()->presentProtectedOverlay(QStringLiteral("protected folders"));
    EXPECT_TRUE(permissions->isMonitoring());
    EXPECT_EQ(sheet().statusText(), "Not allowed yet");
    EXPECT_EQ(sheet().secondaryButtonText(), "Not now");
    EXPECT_FALSE(sheet().hasFullDiskAccess());

    sheet().recheck();
    sheet().openSystemSettings();
    sheet().revealApplication();
    // Revealing the application goes to the fixture's counter and records no event, which is why
    // the list below has three names for four actions.
    EXPECT_EQ(reveals, 1);
    EXPECT_EQ(eventNames(), (std::vector<QString> {"fda_prompt_viewed", "fda_recheck_clicked",
                                                   "fda_open_settings_clicked"}));
    for (const auto& event : tracked)
        EXPECT_EQ(event.properties.value("trigger"), "protected folders");

    sheets().dismissProtectedOverlay(); // "Not now": the monitoring goes on
    EXPECT_TRUE(permissions->isMonitoring());
    setAccess(true);
    // One second is past the 600 ms close delay, so a close wrongly scheduled by this grant would
    // have shown up.
    timers.advance(1s);
    EXPECT_TRUE(eventsNamed("fda_granted").empty()); // not up: nothing recorded, no grant close
    EXPECT_TRUE(calls.empty());
}

// The fixture starts with access granted. Opening the sheet is then no change to granted, so no
// close is scheduled and it stays up however far the timers move.
TEST_F(FdaSheet, OpenedWithAccessShowsOnlyDoneAndNeverCallsBack)
{
    make().sheets()->presentProtectedOverlay(std::nullopt);
    EXPECT_FALSE(permissions->isMonitoring());
    EXPECT_EQ(sheet().statusText(), "Allowed");
    EXPECT_EQ(sheet().secondaryButtonText(), "Done");
    timers.advance(5s);
    EXPECT_TRUE(sheets().showProtectedOverlay());
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(FdaSheet, AGrantClosesTheSheetAfterItsDelayAndRescans)
{
    setAccess(false);
    make(ReviewLaunchMode::None, true).sheets()->windowShown(); // shown, its launch held back by the onboarding sheet
    sheets().setShowOnboarding(false);
    session().requestScan(fileUrl("/data"));
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a=1"})});
    // Lets the finished scan reach the session, so there is a folder to rescan when access
    // arrives.
    settle();
    sheets().presentProtectedOverlay(QStringLiteral("your full drive"));
    // Counting starts from zero here; the first scan and its sink are gone.
    calls.clear();

    setAccess(true);
    ASSERT_EQ(eventsNamed("fda_granted").size(), 1u);
    EXPECT_EQ(eventsNamed("fda_granted")[0].properties,
              (QVariantMap {{"platform", "linux"}, {"trigger", "your full drive"}}));
    EXPECT_EQ(calls.size(), 1u); // the window's own permission handler rescans at once
    // 599 ms and then 1 ms pin the delay to exactly 600 ms from both sides.
    timers.advance(599ms);
    EXPECT_TRUE(sheets().showProtectedOverlay());
    timers.advance(1ms);
    EXPECT_FALSE(sheets().showProtectedOverlay());
    EXPECT_EQ(calls.size(), 2u); // and the sheet's grant replaces that scan
    EXPECT_TRUE(calls[0]->sink.isCancelled());
}

TEST_F(FdaSheet, TheGrantCloseStillRescansAfterDoneAndLeavesALaterShowingOpen)
{
    setAccess(false);
    make().session()->requestScan(fileUrl("/data"));
    lastCall().sink.finish(ScanCompleted {makeTree("/data", {"a=1"})});
    settle();
    sheets().presentProtectedOverlay(std::nullopt);
    setAccess(true);
    // Taken after the grant, so a scan started at once is already included and the one extra call
    // below comes from the delayed close.
    const std::size_t before = calls.size();
    sheets().dismissProtectedOverlay(); // "Done" within the 600 ms
    sheets().presentProtectedOverlay(QStringLiteral("protected folders")); // a new showing
    timers.advance(600ms);
    EXPECT_EQ(calls.size(), before + 1);
    EXPECT_TRUE(sheets().showProtectedOverlay());
}

// The first grant is due at 600 ms, the second, made at 300 ms, at 900 ms. Losing access in
// between does not cancel the first, so two are pending; the sheet closes at 600 ms and the last
// timer runs out at 900 ms.
TEST_F(FdaSheet, EveryChangeToGrantedSchedulesItsOwnClose)
{
    setAccess(false);
    make().sheets()->presentProtectedOverlay(std::nullopt);
    setAccess(true);
    timers.advance(300ms);
    setAccess(false);
    EXPECT_EQ(sheet().statusText(), "Not allowed yet");
    setAccess(true);
    EXPECT_EQ(eventsNamed("fda_granted").size(), 2u);
    EXPECT_EQ(timers.pending(), 2);
    timers.advance(300ms);
    EXPECT_FALSE(sheets().showProtectedOverlay());
    timers.advance(300ms);
    EXPECT_EQ(timers.pending(), 0);
}

// Three calls but two showings, so two views are recorded.
TEST_F(FdaSheet, EveryShowingRecordsItsViewAgain)
{
    make().sheets()->presentProtectedOverlay(std::nullopt);
    sheets().presentProtectedOverlay(std::nullopt); // already up: the same showing
    sheets().dismissProtectedOverlay();
    sheets().presentProtectedOverlay(std::nullopt);
    EXPECT_EQ(eventsNamed("fda_prompt_viewed").size(), 2u);
}

} // namespace
