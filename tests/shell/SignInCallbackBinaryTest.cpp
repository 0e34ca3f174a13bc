// The sign-in's way back through the desktop: the browser's redirect starts the real binary with the vostrand: URL,
// which hands it to the running primary (here the test) through the single-instance socket; the router passes it
// to the driver, and the code is exchanged for a session at vostrand-identity.
#include "Platform/SingleInstance.h"
#include "TolvaneAccount/session/AuthClient.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/OAuthDriver.h"
#include "Vostrand/shell/CallbackRouter.h"
#include "support/ManualOneShotTimer.h"
#include "support/ReferenceBrowserLauncher.h"
#include "support/ReferenceServiceThread.h"
#include "support/ReferenceSignInConfig.h"
#include "support/TaskWait.h"
#include "support/TempTree.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvane;
using testsupport::ReferenceBrowser;

namespace {

class SignInCallbackBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.dir("run").chmod("run", 0700).dir("home").dir("data").dir("config").dir("cache");
        instance = std::make_unique<platform::SingleInstance>(tree.path("run/vostrand/instance"));
        ASSERT_EQ(instance->claimOrForward("activate"), platform::SingleInstance::Claim::primary);
        ASSERT_TRUE(instance->listen());

        config = testsupport::referenceSignInConfig(service.origin(), service.transport());
        driver = OAuthDriver::create(config, launcher, timers.factory()());

        router.setUrlSink([this](const QUrl& url) { return driver->resume(url); });
        QObject::connect(instance.get(), &platform::SingleInstance::messageReceived, instance.get(),
                         [this](const QString& message) { router.handleMessage(message); });
        // The desktop opens the redirect with the registered handler: the binary, with no display at all.
        launcher->setLocationHandler([this](const QUrl& location) { openWithBinary(location); });
    }

    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    void openWithBinary(const QUrl& location)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(tree.path("run")));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(tree.path("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(tree.path("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(tree.path("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString(tree.path("cache")));
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A start that fails to hand the URL over must not leave the flow waiting for ever.
        QObject::connect(process.get(), &QProcess::finished, process.get(), [this](int code, QProcess::ExitStatus) {
            if (code != 0)
                driver->cancelInFlight();
        });
        process->start(QStringLiteral(VOSTRAND_BINARY), {location.toString(QUrl::FullyEncoded)});
        processes.push_back(std::move(process));
    }

    // The exit code of a start, with this process's event loop running: the start waits for the primary, which is
    // this test, to take its URL.
    static int exitCodeOf(QProcess& process)
    {
        if (process.state() != QProcess::NotRunning) {
            QEventLoop loop;
            QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a safety net, not part of the test's logic
            loop.exec();
        }
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
                   ? process.exitCode()
                   : -1;
    }

    OAuthAuthorizationResult signIn(ReferenceBrowser::Decision decision)
    {
        launcher->setDecision(decision);
        auto flow = driver->authorizeViaSystemBrowser(OAuthDriver::ProviderHint::email);
        return testsupport::waitFor(std::move(flow));
    }

    testsupport::TempTree tree;
    std::unique_ptr<platform::SingleInstance> instance;
    testsupport::ReferenceServiceThread service;
    std::shared_ptr<testsupport::ReferenceBrowserLauncher> launcher =
        std::make_shared<testsupport::ReferenceBrowserLauncher>();
    testsupport::ManualOneShotTimers timers;
    TolvaneConfig config;
    std::shared_ptr<OAuthDriver> driver;
    int raised = 0;
    vostrand::CallbackRouter router {[this] { ++raised; }};
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SignInCallbackBinary, ApprovedSignInComesBackThroughTheBinaryAndExchanges)
{
    const OAuthAuthorizationResult result = signIn(ReferenceBrowser::Decision::Approve);
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(exitCodeOf(*processes[0]), 0);
    EXPECT_EQ(raised, 1); // the consumed callback brought the window forward

    InMemoryStorage keys;
    auto signer = std::make_shared<DPoPSigner>(keys, platform::Clock::systemShared());
    auto client = AuthClient::create(config, signer);
    const TasResponse session = testsupport::waitFor(
        client->exchange(result.authorizationCode, result.codeVerifier, config.redirectURI.toString(), std::nullopt));
    EXPECT_FALSE(session.tas.isEmpty());
    EXPECT_TRUE(session.refreshToken.has_value());

    // The same URL opened again finds no flow: nothing is consumed, the window stays where it is.
    const QUrl again = launcher->outcomes().constLast().location;
    openWithBinary(again);
    EXPECT_EQ(exitCodeOf(*processes[1]), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(raised, 1);
}

TEST_F(SignInCallbackBinary, DeniedSignInFailsWithAccessDenied)
{
    try {
        signIn(ReferenceBrowser::Decision::Deny);
        ADD_FAILURE() << "a denied sign-in succeeded";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::authorizationFailed(QStringLiteral("access_denied")));
    }
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(exitCodeOf(*processes[0]), 0);
}

} // namespace
