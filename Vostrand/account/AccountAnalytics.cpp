#include "Vostrand/account/AccountAnalytics.h"

#include "Vostrand/core/Analytics.h"

namespace vostrand {

AccountAnalytics AccountAnalytics::standard()
{
    AccountAnalytics analytics;
    analytics.track = [](const QString& name, const QVariantMap& properties) { Analytics::track(name, properties); };
    analytics.identify = [](const QString&) {};
    analytics.configureAuthContext = [](const std::optional<QString>&, const std::optional<QString>&) {};
    analytics.reset = [] {};
    return analytics;
}

} // namespace vostrand
