// What an account manager's storage thread does after the manager went: it runs on, with what it holds, and the
// process does not tear down the libraries and objects it is in before it has finished.
#include "ManagerFixture.h"

#include "Platform/JobThread.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "support/FakeClock.h"
#include "support/HeldStorage.h"
#include "support/ScriptedHttpTransport.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

using namespace signintest;
using namespace std::chrono_literals;

namespace {

// For the child process below: set once exit() has begun its teardown; the job thread must have finished by then.
std::atomic<bool> g_teardownBegun {false};
std::atomic<bool> g_keyMade {false};
constexpr const char* kRanIntoTeardown = "a storage job ran into the process's teardown";

// Registered after OpenSSL's own exit handler, so it runs before it (exit handlers run last first). It waits for a
// job still at work to notice, so that the child reports it rather than crash in freed OpenSSL state.
void noteTeardown()
{
    g_teardownBegun = true;
    g_keyMade.wait(false);
}

} // namespace

using ManagerTeardown = ManagerFixture;

// Run by the test below as a process of its own: drops a manager whose storage thread is still making the device key,
// the slow way (many keys, as a keyring that takes its time), and ends.
TEST(ManagerTeardownChild, DISABLED_DropsAManagerStillMakingItsKey)
{
    {
        // OpenSSL is up before the note below, so that its exit handler runs after the note.
        tolvane::InMemoryStorage scratch;
        const tolvane::DPoPSigner first(scratch, platform::Clock::systemShared());
    }
    std::atexit(noteTeardown);

    tolvane::TolvaneConfig config;
    config.authorityURL = config.identityURL = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    config.appSlug = config.clientID = QStringLiteral("vostrand");
    config.redirectURI = QUrl(QStringLiteral("vostrand://auth/callback"));
    config.urlSession = std::make_shared<testsupport::ScriptedHttpTransport>();
    config.installID = QStringLiteral("dev_install");
    TolvaneAccountManager::Dependencies dependencies;
    dependencies.storage = std::make_shared<tolvane::InMemoryStorage>();
    dependencies.signer = [](tolvane::TolvaneAccountDataStorage& storage, std::shared_ptr<const platform::Clock> clock) {
        for (int i = 0; i < 300; ++i) {
            if (g_teardownBegun) {
                std::fprintf(stderr, "%s\n", kRanIntoTeardown);
                std::fflush(stderr);
                ::_exit(3);
            }
            tolvane::InMemoryStorage scratch;
            const tolvane::DPoPSigner attempt(scratch, clock);
        }
        auto made = std::make_shared<const tolvane::DPoPSigner>(storage, clock);
        g_keyMade = true;
        g_keyMade.notify_all();
        return made;
    };
    { TolvaneAccountManager dropped(config, std::move(dependencies)); }
}

TEST(ManagerTeardownChild, AProcessEndsOnlyOnceADroppedManagersKeyIsMade)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ManagerTeardownChild.DISABLED_DropsAManagerStillMakingItsKey"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(300'000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_EQ(output.find(kRanIntoTeardown), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A rotation queued behind a keyring call that hangs, and run after its manager and the clock given to it went: it
// writes the rotated session with what it holds itself. (Under AddressSanitizer a job that reached into either would
// be reported.)
TEST_F(ManagerTeardown, ARotationThatRunsAfterItsManagerWentStillLandsAndUsesNothingOfIt)
{
    auto issuing = makeManager();
    signInThrough(*issuing);
    issuing.reset();
    const auto spent = storage->session().value();
    clock.set(spent.expiresAt + 1s);
    std::function<void()> answerRefresh;
    core->setDelayRunner([&](std::chrono::milliseconds, std::function<void()> run) { answerRefresh = std::move(run); });
    identity::ResponseOverride slow;
    slow.delay = 30s;
    core->addOverride("POST", "/api/app-sessions/refresh", slow);

    // The launch's manager has a clock of its own, which no one but the manager keeps.
    // The fixture's storage, whose session reads wait while held, as a read behind a keyring prompt does.
    using Call = testsupport::HeldStorage::Call;
    auto heldReads = std::make_shared<testsupport::HeldStorage>(storage, false, [](Call call, const QString& key) {
        return call == Call::read && key == tolvane::KeychainStorage::Keys::session;
    });
    auto ownClock = std::make_shared<testsupport::FakeClock>(clock.now());
    auto deps = dependencies();
    deps.storage = heldReads;
    deps.clock = ownClock;
    auto manager = std::make_unique<TolvaneAccountManager>(config(), std::move(deps));
    auto restoring = manager->restore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(answerRefresh); }, 30000));

    // A read of the session hangs on the keyring when the service answers: the rotation queues behind it.
    heldReads->hold();
    auto asking = manager->getAppDataToken();
    ASSERT_TRUE(testsupport::waitUntil([&] { return heldReads->waiting() == 1; }, 30000));
    std::exchange(answerRefresh, nullptr)();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !manager->isRefreshing(); }, 30000));

    manager.reset();
    ownClock.reset();
    heldReads->release();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto stored = storage->session();
            return stored && stored->refreshToken != spent.refreshToken;
        },
        30000))
        << "the rotation was lost with its manager";
    EXPECT_EQ(storage->session()->issuedAt, clock.now()); // the manager's clock, as it read when it went
    // The launch's coroutines resume without their manager and end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return restoring.isReady() && asking.isReady(); }, 30000));
    core->clearOverrides();
}
