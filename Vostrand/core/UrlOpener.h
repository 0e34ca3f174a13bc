#pragma once

#include <QUrl>

#include <functional>

namespace vostrand {

// Hands a URL to the desktop (a web page to the browser, a folder to the file manager). The one seam every feature
// opens URLs through, so tests substitute a recorder and nothing launches a real program.
class UrlOpener {
public:
    using Failed = std::function<void()>;

    virtual ~UrlOpener() = default;
    // False when the desktop could not start opening it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Also hears of an opener that starts and then gives up (xdg-open exits non-zero when no program takes the URL):
    // `failed` runs once on the GUI thread, at once or later, when no opener could be started or the opener failed,
    // and never when the URL was opened. The default knows only whether openUrl() started one.
    virtual void openOrReport(const QUrl& url, Failed failed);

    // The desktop's opener program behind the seam; process-wide, GUI thread.
    static UrlOpener& desktop();
};

} // namespace vostrand
