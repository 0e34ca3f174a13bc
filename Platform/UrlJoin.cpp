/*
 * Appends a relative path to the base URL's own path with one slash between them.
 */
#include "Platform/UrlJoin.h"

namespace platform {

QUrl joinUrl(const QUrl& base, QStringView relativePath)
{
    if (base.isEmpty() || !base.isValid() || base.scheme().isEmpty())
        return {};
    QUrl joined = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Taken encoded, since decoding would turn a "%2F" inside a component into a separator.
    QString path = joined.path(QUrl::FullyEncoded);
    while (relativePath.startsWith(u'/'))
        relativePath = relativePath.mid(1);
    if (!path.endsWith(u'/'))
        path += u'/';
    joined.setPath(path + relativePath.toString(), QUrl::TolerantMode);
    return joined;
}

} // namespace platform
