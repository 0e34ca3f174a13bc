/*
 * Shortens a path for display by putting "~" in place of a leading home folder. The comparison is
 * made on bytes, and only the part that is shown gets decoded.
 */
#include "Vostrand/core/HomePath.h"

#include "Platform/HomeFolder.h"

#include <QFile>

namespace vostrand::HomePath {

namespace {

QByteArray withoutTrailingSlash(QByteArray path)
{
    // Stops at one character so that the root "/" survives.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace

QString abbreviate(const QByteArray& path, const QByteArray& home)
{
    const QByteArray folder = withoutTrailingSlash(path);
    const QByteArray base = withoutTrailingSlash(home);
    // A home of "/" (or none) would turn every path into "~/...", which hides more than it helps.
    if (base.size() > 1 && base.startsWith('/')) {
        if (folder == base)
            return QStringLiteral("~");
        // mid() keeps the slash after the home folder: "/home/me/docs" becomes "~" plus "/docs".
        if (folder.startsWith(base + '/'))
            return QStringLiteral("~") + QFile::decodeName(folder.mid(base.size()));
    }
    return QFile::decodeName(folder);
}

QString abbreviate(const QByteArray& path)
{
    const std::string home = platform::homeFolder();
    return abbreviate(path, QByteArray(home.data(), static_cast<qsizetype>(home.size())));
}

} // namespace vostrand::HomePath
