/*
 * Supplies the default callback forms on top of openUrl(), both answering before they return, and
 * the process-wide desktop opener.
 */
#include "Vostrand/core/UrlOpener.h"

#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QProcessEnvironment>

namespace vostrand {

void UrlOpener::openOrReport(const QUrl& url, Failed failed)
{
    if (!openUrl(url) && failed)
        failed();
}

// The scrub is ignored because this default sees no opener output; an empty `finished` is allowed,
// and the URL is still opened.
void UrlOpener::open(const QUrl& url, Finished finished, Scrub)
{
    const bool opened = openUrl(url);
    if (finished)
        finished({opened, opened ? QStringLiteral("the desktop started an opener")
                                 : QStringLiteral("the desktop could not start an opener")});
}

UrlOpener& UrlOpener::desktop()
{
    static ProcessUrlOpener opener(ProcessUrlOpener::desktopCommand(QProcessEnvironment::systemEnvironment()),
                                   DiagnosticLog::shared());
    return opener;
}

} // namespace vostrand
