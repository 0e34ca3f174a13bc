#include "Vostrand/shell/DesktopBrowserLauncher.h"

namespace vostrand {

bool DesktopBrowserLauncher::open(const QUrl& url)
{
    // Only web pages: the authorization endpoint passed the secure-endpoint check, so anything else is a fault.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return false;
    return m_opener.openUrl(url);
}

} // namespace vostrand
