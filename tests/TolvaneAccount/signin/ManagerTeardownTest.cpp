// What an account manager's storage thread does after the manager went: the process does not tear down the
// libraries and objects it is in before it has finished.
#include "ManagerFixture.h"

#include "Platform/JobThread.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "support/ScriptedHttpTransport.h"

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

// Run by the test below as a process of its own: drops a manager whose storage thread is still making the device key,
// the slow way (many keys, as a keyring that takes its time), and ends.
TEST(ManagerTeardownChild, DISABLED_DropsAManagerStillMakingItsKey)
{
    {
        // OpenSSL is up before the note below, so that its exit handler runs after the note.
        tolvane::InMemoryStorage scratch;
        const tolvane::DPoPSigner first(scratch, platform::Clock::system());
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
    dependencies.signer = [](tolvane::TolvaneAccountDataStorage& storage, const platform::Clock& clock) {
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
