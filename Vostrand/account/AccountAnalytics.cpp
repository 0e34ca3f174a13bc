/*
 * Connects the account objects' analytics callbacks to the process-wide Analytics functions.
 */
#include "Vostrand/account/AccountAnalytics.h"

#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/EventTracker.h"

namespace vostrand {

AccountAnalytics AccountAnalytics::standard()
{
    // All four callables are filled, because calling an empty std::function throws; a callable
    // added to the struct needs its assignment here too.
    AccountAnalytics analytics;
    analytics.track = analyticsTracker();
    analytics.identify = [](const QString& accountID) { Analytics::identify(accountID); };
    analytics.configureAuthContext = [](const std::optional<QString>& accountID,
                                        const std::optional<QString>& sessionToken) {
        Analytics::configureAuthContext(accountID, sessionToken);
    };
    analytics.reset = [] { Analytics::reset(); };
    return analytics;
}

} // namespace vostrand
