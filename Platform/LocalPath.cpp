/*
 * Turns path bytes into percent-encoded file URLs and back, and cuts a readable name from a path's
 * end.
 */
#include "Platform/LocalPath.h"

#include <QFile>

namespace vostrand::LocalPath {

QUrl urlFromBytes(const QByteArray& path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding("/"), QUrl::StrictMode);
}

QByteArray bytesFromUrl(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
        return {};
    // The fully encoded path is plain ASCII, so toLatin1() loses nothing before decoding.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QString displayName(const QByteArray& path)
{
    qsizetype end = path.size();
    // Trailing slashes don't count: "/a/b/" gives "b".
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return QStringLiteral("/");
    const qsizetype start = path.lastIndexOf('/', end - 1) + 1;
    return QFile::decodeName(path.mid(start, end - start));
}

} // namespace vostrand::LocalPath
