/*
 * Turns a folder URL into base64 text for the settings and back into a URL, with one path check
 * shared by both directions. make() encodes the path as given; only resolve() tidies it, then asks
 * the disk whether it is a folder.
 */
#include "Vostrand/settings/LastScanBookmark.h"

#include "Platform/LocalPath.h"

#include <QList>
#include <QVariant>

#include <sys/stat.h>

namespace vostrand::LastScanBookmark {

namespace {

bool isUsablePath(const QByteArray& path)
{
    // A zero byte would end the C string early, so stat() would test a different path.
    return path.startsWith('/') && !path.contains('\0');
}

// Drops empty and "." components; ".." is kept, since it cannot be folded without following links.
QByteArray cleanPath(const QByteArray& path)
{
    QByteArray clean;
    clean.reserve(path.size());
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        clean += '/';
        clean += part;
    }
    return clean.isEmpty() ? QByteArrayLiteral("/") : clean;
}

} // namespace

std::optional<QString> make(const QUrl& url)
{
    const QByteArray path = LocalPath::bytesFromUrl(url);
    if (!isUsablePath(path))
        return std::nullopt;
    return QString::fromLatin1(path.toBase64());
}

std::optional<Resolution> resolve(const QVariant& data)
{
    if (data.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || !isUsablePath(*decoded))
        return std::nullopt;
    // "/a//b/./" becomes "/a/b" and, being different from the decoded bytes, is reported stale.
    const QByteArray path = cleanPath(*decoded);
    struct stat st {};
    // stat() follows links, so a link to a folder passes.
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Resolution {LocalPath::urlFromBytes(path), path != *decoded};
}

} // namespace vostrand::LastScanBookmark
