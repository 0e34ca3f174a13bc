#pragma once

#include "TolvaneAccount/session/BrowserLauncher.h"
#include "Vostrand/core/UrlOpener.h"

namespace vostrand {

// The sign-in's browser: the desktop's default handler for https (xdg-open, through the URL opener). GUI thread.
class DesktopBrowserLauncher final : public tolvane::BrowserLauncher {
public:
    explicit DesktopBrowserLauncher(UrlOpener& opener = UrlOpener::desktop())
        : m_opener(opener)
    {
    }

    bool open(const QUrl& url) override;

private:
    UrlOpener& m_opener;
};

} // namespace vostrand
