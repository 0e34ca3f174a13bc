/*
 * Wires the analytics state together at launch and takes it down at quit. Installing creates one
 * transport, shared by the HTTP client and the environment, and hands the environment to
 * Analytics; ending flushes the client first and uninstalls afterwards. A weak reference to the
 * client links the two calls.
 */
#include "Vostrand/analytics/ApplicationAnalytics.h"

#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Platform/UrlJoin.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/HttpAnalyticsClient.h"
#include "Vostrand/settings/ServiceEndpoints.h"

#include <utility>

namespace vostrand {

namespace {

// Weak, so that this slot does not keep the client alive once its owners have let go of it.
std::weak_ptr<HttpAnalyticsClient>& installedClient()
{
    static std::weak_ptr<HttpAnalyticsClient> client;
    return client;
}

} // namespace

void installApplicationAnalytics(SettingsStore& settings, QFuture<QString> installID)
{
    auto transport = tolvane::LocalServiceTransport::standard();
    auto client = std::make_shared<HttpAnalyticsClient>(transport);
    Analytics::Environment environment;
    environment.settings = &settings;
    environment.client = client;
    environment.installMetrics = std::make_shared<tolvane::TolvaneInstallMetrics>(QStringLiteral("vostrand"));
    environment.installID = std::move(installID);
    environment.transport = transport;
    environment.identityUrl = ServiceEndpoints::identityUrl();
    environment.projectKey = ServiceEndpoints::analyticsKey();
    environment.ingestionUrl = platform::joinUrl(ServiceEndpoints::analyticsUrl(), u"api/analytics");
    Analytics::install(std::move(environment));
    installedClient() = client;
}

bool endApplicationAnalytics(std::chrono::steady_clock::time_point deadline)
{
    bool answered = true;
    // The exchange empties the slot, so a second call finds nothing to flush and returns true. The
    // locked pointer keeps the client alive while flushBeforeQuit runs the event loop.
    if (auto quitting = std::exchange(installedClient(), {}).lock())
        answered = quitting->flushBeforeQuit(deadline);
    Analytics::uninstall();
    return answered;
}

} // namespace vostrand
