#pragma once

#include <QUrl>

namespace vostrand {

// Hands a URL to the desktop (a web page to the browser, a folder to the file manager). The one seam every feature
// opens URLs through, so tests substitute a recorder and nothing launches a real program.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool openUrl(const QUrl& url) = 0;

    // QDesktopServices behind the seam; process-wide, GUI thread.
    static UrlOpener& desktop();
};

} // namespace vostrand
