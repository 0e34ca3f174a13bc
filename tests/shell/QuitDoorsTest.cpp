// The quit's first step closes every door of the composition root: each owner is asked afterwards, one by one,
// whether its own door is closed, so a door the first step forgets fails here by name.
#include "Platform/SingleInstance.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/drivewatch/GaugelingService.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/mainwindow/SelectionModel.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/shell/ReferenceServiceStarter.h"
#include "Vostrand/shell/VostrandApp.h"
#include "Vostrand/shell/updates/FeedUpdateProvider.h"

#include "drivewatch/DriveWatchFakes.h"
#include "support/FakeClock.h"
#include "support/ManualOneShotTimer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vostrand;

// The update provider's dependencies take a pointer to an opener; this one opens nothing and
// reports failure.
struct NoOpener final : UrlOpener {
    bool openUrl(const QUrl&) override { return false; }
};

// The owners of the doors, real, each made as small as it can be.
class RootDoors {
public:
    // All members exist by the time this body runs, so the addresses taken here are valid. The
    // scan and the account session are built here rather than in their declarations because their
    // dependencies are filled in field by field; until then both pointers are null.
    RootDoors()
    {
        MainWindowServices services;
        services.permissionService = &permissions;
        services.appSettings = &settings;
        services.clock = &clock;
        services.timers = timers.factory();
        scan = std::make_unique<ScanSession>(std::move(services), selection);

        AccountSessionService::Dependencies account;
        account.manager.storage = std::make_shared<tolvane::InMemoryStorage>();
        // The same store that the update provider gets below, owned by settings.
        account.settings = &settings.store();
        account.analytics = {};
        account.log = [](LogLevel, const QString&, const QString&) {};
        accountSession = std::make_unique<AccountSessionService>(std::move(account));
    }

    // The owners as the root hands them to the quit's first step.
    VostrandApp::QuitDoors doors()
    {
        // These are plain pointers and RootDoors keeps the ownership, so the result may be used
        // only while this object lives.
        return {.windows = &windows,
                .scan = scan.get(),
                .driveWatch = &driveWatch,
                .updates = &updates,
                .instance = &instance,
                .account = accountSession.get(),
                .serviceStarter = &serviceStarter};
    }

    // Each door, asked of its owner: true while it is open.
    std::vector<std::pair<std::string, bool>> openDoors() const
    {
        // Some owners report that they are open and others that they refuse or have stopped; the
        // negations bring them all to true for open. The listener row is the exception among the
        // owners: it asks a static function, so its state belongs to the process and not to this
        // object. A new door needs a row here as well as a field in doors(), or the test can't
        // notice that it was left open.
        return {
            {"windows are made and shown", windows.isOpen()},
            {"a scan may start", !scan->isStoppedForQuit()},
            {"the drive watch may check", !driveWatch.isStoppedForQuit()},
            {"an update check may start on its own", updates.checksOnItsOwn()},
            {"a second start's message is taken", !instance.isRefusingMessages()},
            {"a token refresh may start", !accountSession->refusesRefreshes()},
            {"an unproven local service is reported to the starter", tolvane::LocalServiceTransport::hasUnprovenListener()},
            {"the local service may be started", !serviceStarter.refusesStarts()},
        };
    }

private:
    // Declaration order matters from here on. The settings file and the instance path lie in this
    // tree, and the owners below take references or pointers to settings, clock, timers and the
    // fakes. Those must be built before the owners and, as destruction runs in reverse, outlive
    // them.
    testsupport::TempTree tree;
    testsupport::FakeClock clock;
    testsupport::ManualOneShotTimers timers;
    AppSettings settings {QString::fromStdString(tree.path("config/settings.json")), clock};
    PermissionService permissions;
    SelectionModel selection {nullptr};
    drivewatchtest::FakeNotifier notifier;
    drivewatchtest::FakeVolumes volumes;
    drivewatchtest::FakeSystemState system;
    NoOpener opener;

public:
    WindowDoor windows;
    std::unique_ptr<ScanSession> scan;
    // Takes its timers from the same manual factory as the scan and the update provider.
    GaugelingService driveWatch {GaugelingService::Services {settings, notifier, volumes, system, clock,
                                                             timers.factory()}};
    FeedUpdateProvider updates {FeedUpdateProvider::Dependencies {
        .transport = std::make_shared<testsupport::ScriptedHttpTransport>(),
        .feedUrl = QStringLiteral("https://id.example/update-feed.xml"),
        .feedKey = QStringLiteral("local"),
        .store = &settings.store(),
        .currentVersion = QStringLiteral("2.1.6"),
        .urlOpener = &opener,
        .clock = &clock,
        .timers = timers.factory()}};
    platform::SingleInstance instance {tree.path("instance")};
    std::unique_ptr<AccountSessionService> accountSession;
    // Empty dependencies are enough, because the test only asks this owner whether it refuses
    // starts.
    ReferenceServiceStarter serviceStarter {ReferenceServiceStarter::Dependencies {}};
};

} // namespace

TEST(QuitDoors, TheQuitsFirstStepClosesEveryDoorOfTheRoot)
{
    RootDoors root;
    // As the start-up leaves it: the service starter hears of a request that found no proven service.
    tolvane::LocalServiceTransport::setUnprovenListener([](const QUrl&) {});
    // Without the listener set above, its row would already read as closed and stop the test here.
    for (const auto& [door, open] : root.openDoors())
        ASSERT_TRUE(open) << door << ": closed before the quit, so its check below proves nothing";

    // A static call that works on the pointers alone, so the step can be tested without building a
    // VostrandApp.
    VostrandApp::closeDoorsForQuit(root.doors());

    // Asks the owners again instead of reusing the first answers. EXPECT lets the loop go on, so a
    // single run names all the doors that stayed open.
    for (const auto& [door, open] : root.openDoors())
        EXPECT_FALSE(open) << door << " after the quit's first step";
    // The listener is static and would outlast root. Clearing it here keeps it from reaching other
    // tests in this process, even when the check above found it still set.
    tolvane::LocalServiceTransport::setUnprovenListener({});
}
