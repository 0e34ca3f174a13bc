// The browser half of sign-in against vostrand-identity over real sockets: discovery, the sign-in page, the
// redirect handed back to the driver.
#include "TolvaneAccount/session/OAuthDriver.h"
#include "support/ManualOneShotTimer.h"
#include "support/ReferenceBrowserLauncher.h"
#include "support/ReferenceServiceThread.h"
#include "support/ReferenceSignInConfig.h"
#include "support/TaskWait.h"

#include <gtest/gtest.h>

using namespace tolvane;
using testsupport::ReferenceBrowser;

namespace {

// Joins a driver to a live service and a launcher that plays the user: the launcher follows the
// given decision, and the location it ends at goes back into resume(), whose answers collect in
// `consumed`.
class OAuthDriverLoopbackTest : public ::testing::Test {
protected:
    std::shared_ptr<OAuthDriver> makeDriver(ReferenceBrowser::Decision decision)
    {
        TolvaneConfig config = testsupport::referenceSignInConfig(service.origin(), service.transport());
        launcher->setDecision(decision);
        auto driver = OAuthDriver::create(config, launcher, timers.factory()());
        // The weak pointer keeps the handler from owning the driver; a strong one would make a
        // cycle if the driver holds the launcher.
        launcher->setLocationHandler([weak = std::weak_ptr<OAuthDriver>(driver), this](const QUrl& location) {
            if (const auto driver = weak.lock())
                consumed.append(driver->resume(location));
        });
        return driver;
    }

    // Declared first and so destroyed last, after the launcher and the timers.
    testsupport::ReferenceServiceThread service;
    std::shared_ptr<testsupport::ReferenceBrowserLauncher> launcher =
        std::make_shared<testsupport::ReferenceBrowserLauncher>();
    testsupport::ManualOneShotTimers timers;
    QList<bool> consumed;
};

TEST_F(OAuthDriverLoopbackTest, ApproveGivesACodeForThisVerifier)
{
    auto driver = makeDriver(ReferenceBrowser::Decision::Approve);
    const OAuthAuthorizationResult result =
        testsupport::waitFor(driver->authorizeViaSystemBrowser(OAuthDriver::ProviderHint::email));
    EXPECT_TRUE(result.authorizationCode.startsWith(QLatin1String("tac_")));
    EXPECT_TRUE(result.codeVerifier.has_value());
    // One redirect came back, and the driver took it as its own.
    EXPECT_EQ(consumed, QList<bool> {true});
    ASSERT_EQ(launcher->opened().size(), 1);
    EXPECT_EQ(launcher->opened()[0].path(), QStringLiteral("/authorize"));
}

TEST_F(OAuthDriverLoopbackTest, DenyGivesAccessDenied)
{
    auto driver = makeDriver(ReferenceBrowser::Decision::Deny);
    try {
        testsupport::waitFor(driver->authorizeViaSystemBrowser(OAuthDriver::ProviderHint::google));
        ADD_FAILURE() << "denied sign-in succeeded";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::authorizationFailed(QStringLiteral("access_denied")));
    }
    // A denial is a redirect as well: the driver consumes it and ends the flow, though the result
    // is an error.
    EXPECT_EQ(consumed, QList<bool> {true});
}

} // namespace
