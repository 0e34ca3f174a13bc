#include "Vostrand/core/UrlOpener.h"

#include "Vostrand/core/ProcessUrlOpener.h"

#include <QStandardPaths>

namespace vostrand {

void UrlOpener::openOrReport(const QUrl& url, Failed failed)
{
    if (!openUrl(url) && failed)
        failed();
}

UrlOpener& UrlOpener::desktop()
{
    static ProcessUrlOpener opener(QStandardPaths::findExecutable(QStringLiteral("xdg-open")));
    return opener;
}

} // namespace vostrand
