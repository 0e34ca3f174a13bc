/*
 * Fills in a missing install id on a copy of the configuration and decides which URLs may receive
 * tokens.
 */
#include "TolvaneAccount/session/TolvaneConfig.h"

namespace tolvane {

TolvaneConfig TolvaneConfig::withAutoInstallID(const InstallIDSource& source) const
{
    if (installID)
        return *this;
    TolvaneConfig copy = *this;
    copy.installID = source(appSlug);
    return copy;
}

bool TolvaneConfig::isSecureEndpoint(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == u"https")
        return true;
    // QUrl::host() drops the brackets of an IPv6 address, so [::1] compares as "::1".
    return scheme == u"http" && (url.host() == u"127.0.0.1" || url.host() == u"::1");
}

} // namespace tolvane
