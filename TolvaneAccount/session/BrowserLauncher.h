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
    // Starts opening `url`. `finished` runs on the GUI thread, inside this call or later; while the opener still
    // runs (it may wait for the browser it started) it may not have run, and the sign-in waits for its callback
    // meanwhile. After a true it may come a second time, with false, however late: the program that counted as
    // having opened the page (still running after a short grace) failed after all. A caller that no longer waits
    // simply ignores the answer.
    virtual void open(const QUrl& url, Finished finished) = 0;
};

} // namespace tolvane
