/*
 * Reads ZIP archives whose entries are stored uncompressed. It works from the end record back to
 * the central directory, walks that to locate each entry's local header and data, sorts the
 * entries by offset to catch overlaps, and only then copies data and verifies checksums. The first
 * failed check sets the error text and ends the read, so the caller gets every entry or none.
 */
#include "ReferenceService/StoredZip.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace identity {

namespace {

// Little-endian and without a bounds check: the caller must know that at + 4 lies within the
// array. Bytes 50 4B 05 06 give 0x06054B50.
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
    // crc32_z takes a size_t length, so a large array is not cut to zlib's narrower uInt.
    return static_cast<quint32>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<z_size_t>(bytes.size())));
}

std::optional<QList<ZipEntry>> readStoredZip(const QByteArray& archive, qint64 maxTotalBytes, QString* error)
{
    // Writes through error without a test, so callers must pass a valid pointer.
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
    // The directory must run exactly up to the end record, which also keeps directoryOffset within
    // the archive. An archive that is only an end record has end, count, size and offset 0 and
    // gives an empty list, not an error.
    if (le16(archive, end + 8) != count || directoryOffset + directorySize != end)
        return fail("The report archive's directory is damaged.");

    struct Located {
        qint64 local;     // the local header
        qint64 dataStart; // its data, `size` bytes
        qint64 size;
        quint32 crc;
        // A view into archive, copied only once the entry is accepted.
        QByteArrayView name;
    };
    std::vector<Located> located;
    located.reserve(count);
    qint64 total = 0;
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
        // The fixed 46 bytes had to be in range before these lengths could be read; the variable
        // part is checked before name points into it.
        if (at + 46 + nameLength + extra + comment > end)
            return fail("The report archive's directory is damaged.");
        const QByteArrayView name(archive.constData() + at + 46, nameLength);
        if (method != 0 || compressed != uncompressed)
            return fail("The report archive must be stored without compression.");
        if (local + 30 > directoryOffset || le32(archive, local) != 0x04034B50u)
            return fail("The report archive's entries are damaged.");
        const qsizetype localName = le16(archive, local + 26);
        const qsizetype localExtra = le16(archive, local + 28);
        const qint64 dataStart = local + 30 + localName + localExtra;
        // The data must end by the start of the directory, and the local header must repeat the
        // directory's name, so that both records describe the same entry.
        if (dataStart + compressed > directoryOffset
            || QByteArrayView(archive.constData() + local + 30, localName) != name)
            return fail("The report archive's entries are damaged.");
        total += compressed;
        if (total > maxTotalBytes)
            return fail("The report archive's entries are larger than an upload may be.");
        located.push_back({local, dataStart, compressed, crc, name});
        at += 46 + nameLength + extra + comment;
    }

    // Each local entry (header and data) must be named once and must not reach into the next one.
    std::vector<const Located*> byOffset;
    byOffset.reserve(located.size());
    for (const Located& entry : located)
        byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(), [](const Located* a, const Located* b) { return a->local < b->local; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        // An entry at 0 with data from 35 and size 10 ends at 45, so the next may start at 45 but
        // not at 44. Two records of one empty entry collide as well, since dataStart is at least
        // 30 past local.
        if (byOffset[i]->local < byOffset[i - 1]->dataStart + byOffset[i - 1]->size)
            return fail("The report archive names the same entry more than once.");
    }

    QList<ZipEntry> entries;
    entries.reserve(count);
    for (const Located& entry : located) {
        QByteArray data = archive.mid(entry.dataStart, entry.size);
        if (crc32(data) != entry.crc)
            return fail("The report archive failed its checksum.");
        entries.append({entry.name.toByteArray(), std::move(data)});
    }
    return entries;
}

} // namespace identity
