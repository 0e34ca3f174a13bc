#pragma once

#include <QUrl>

#include <functional>

namespace tolvane {

// Opens an authorization URL in the user's browser (an external user agent: no window of ours). The sign-in then
// comes back later as a vostrand: callback URL through the application, not through this interface.
// Called on the GUI thread.
class BrowserLauncher {
public:
    // Whether the page was opened: false when no browser could be started, or the program that was to open it
    // gave up (xdg-open with no browser to hand the page to exits non-zero).
    using Finished = std::function<void(bool opened)>;

    virtual ~BrowserLauncher() = default;
    // Starts opening `url`. `finished` runs once on the GUI thread, inside this call or later; while the opener
    // still runs (it may wait for the browser it started) it has not run, and the sign-in waits for its callback
    // meanwhile. A caller that no longer waits simply ignores the answer.
    virtual void open(const QUrl& url, Finished finished) = 0;
};

} // namespace tolvane
