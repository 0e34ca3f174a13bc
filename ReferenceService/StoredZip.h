#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace identity {

// CRC-32 of ZIP and IEEE 802.3 (reflected 0xEDB88320), computed by zlib.
quint32 crc32(const QByteArray& bytes);

struct ZipEntry {
    QByteArray name;
    QByteArray data;
};

// Reads an archive of stored (uncompressed) entries without ZIP64: every count, size and offset is checked against
// the archive's length and every entry's CRC is verified. The whole directory is checked before any entry is read,
// and each entry is held once: a directory that names the same bytes twice (records sharing or overlapping one
// local entry) or whose entries add up to more than `maxTotalBytes` is refused, so a small archive cannot make the
// reader copy or checksum its bytes thousands of times. `error` tells the user what was wrong.
std::optional<QList<ZipEntry>> readStoredZip(const QByteArray& archive, qint64 maxTotalBytes, QString* error);

} // namespace identity
