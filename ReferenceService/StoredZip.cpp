#include "ReferenceService/StoredZip.h"

#include <zlib.h>

namespace identity {

namespace {

quint32 le32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return quint16(p[0] | p[1] << 8);
}

} // namespace

quint32 crc32(const QByteArray& bytes)
{
    return static_cast<quint32>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<z_size_t>(bytes.size())));
}

std::optional<QList<ZipEntry>> readStoredZip(const QByteArray& archive, QString* error)
{
    const auto fail = [&](const char* message) {
        *error = QString::fromLatin1(message);
        return std::optional<QList<ZipEntry>>();
    };
    const qsizetype size = archive.size();
    // The end record sits at the very end when the archive has no comment, which is all this service accepts.
    if (size < 22 || le32(archive, size - 22) != 0x06054B50u || le16(archive, size - 2) != 0)
        return fail("The report archive is not a ZIP file.");
    const qsizetype end = size - 22;
    const quint16 count = le16(archive, end + 10);
    const qint64 directorySize = le32(archive, end + 12);
    const qint64 directoryOffset = le32(archive, end + 16);
    if (le16(archive, end + 8) != count || directoryOffset + directorySize != end)
        return fail("The report archive's directory is damaged.");

    QList<ZipEntry> entries;
    qsizetype at = directoryOffset;
    for (int i = 0; i < count; ++i) {
        if (at + 46 > end || le32(archive, at) != 0x02014B50u)
            return fail("The report archive's directory is damaged.");
        const quint16 method = le16(archive, at + 10);
        const quint32 crc = le32(archive, at + 16);
        const qint64 compressed = le32(archive, at + 20);
        const qint64 uncompressed = le32(archive, at + 24);
        const qsizetype nameLength = le16(archive, at + 28);
        const qsizetype extra = le16(archive, at + 30);
        const qsizetype comment = le16(archive, at + 32);
        const qint64 local = le32(archive, at + 42);
        if (at + 46 + nameLength + extra + comment > end)
            return fail("The report archive's directory is damaged.");
        const QByteArray name = archive.mid(at + 46, nameLength);
        if (method != 0 || compressed != uncompressed)
            return fail("The report archive must be stored without compression.");
        if (local + 30 > directoryOffset || le32(archive, local) != 0x04034B50u)
            return fail("The report archive's entries are damaged.");
        const qsizetype localName = le16(archive, local + 26);
        const qsizetype localExtra = le16(archive, local + 28);
        const qint64 dataStart = local + 30 + localName + localExtra;
        if (archive.mid(local + 30, localName) != name || dataStart + compressed > directoryOffset)
            return fail("The report archive's entries are damaged.");
        const QByteArray data = archive.mid(dataStart, compressed);
        if (crc32(data) != crc)
            return fail("The report archive failed its checksum.");
        entries.append({name, data});
        at += 46 + nameLength + extra + comment;
    }
    return entries;
}

} // namespace identity
