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
// the archive's length and every entry's CRC is verified. `error` tells the user what was wrong.
std::optional<QList<ZipEntry>> readStoredZip(const QByteArray& archive, QString* error);

} // namespace identity
