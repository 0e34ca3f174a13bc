#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace vostrand {

// Takes the messages the single-instance socket hands the primary process: "activate" brings the main window to
// the front; "url <URL>" goes to the sign-in sink when it is one of our callback URLs (scheme "vostrand", host
// "auth", "auth-callback" or "signed-in", compared lower-cased) and the window comes forward when the sink took it.
// Anything else is dropped without a trace: any program can open vostrand: URLs, and their query may hold a code.
class CallbackRouter {
public:
    // True when a pending sign-in consumed the URL.
    using UrlSink = std::function<bool(const QUrl&)>;
    using Activate = std::function<void()>;

    explicit CallbackRouter(Activate activate);

    // Until a sink is set, every callback URL is ignored.
    void setUrlSink(UrlSink sink);

    static bool isCallbackUrl(const QUrl& url);

    // True when the message brought the window forward.
    bool handleMessage(const QString& message);

private:
    Activate m_activate;
    UrlSink m_sink;
};

} // namespace vostrand
