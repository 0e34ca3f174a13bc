/*
 * Matches a message by its text and hands it to the callbacks; an unset activate callback still
 * counts as success.
 */
#include "Vostrand/shell/CallbackRouter.h"

namespace vostrand {

CallbackRouter::CallbackRouter(Activate activate)
    : m_activate(std::move(activate))
{
}

void CallbackRouter::setUrlSink(UrlSink sink)
{
    m_sink = std::move(sink);
}

bool CallbackRouter::isCallbackUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("vostrand"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("auth") || host == QLatin1String("auth-callback")
        || host == QLatin1String("signed-in");
}

bool CallbackRouter::handleMessage(const QString& message)
{
    if (message == QLatin1String("activate")) {
        if (m_activate)
            m_activate();
        return true;
    }
    if (!message.startsWith(QLatin1String("url ")))
        return false;
    const QUrl url(message.mid(4), QUrl::StrictMode);
    // The sink is tested before it is called, since calling an empty std::function throws.
    if (!isCallbackUrl(url) || !m_sink || !m_sink(url))
        return false;
    if (m_activate)
        m_activate();
    return true;
}

} // namespace vostrand
