#pragma once

#include <QUrl>

namespace tolvane {

// Opens an authorization URL in the user's browser (an external user agent: no window of ours). The sign-in then
// comes back later as a vostrand: callback URL through the application, not through this interface.
// Called on the GUI thread.
class BrowserLauncher {
public:
    virtual ~BrowserLauncher() = default;
    // False when no browser could be started.
    virtual bool open(const QUrl& url) = 0;
};

} // namespace tolvane
