#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace vostrand {

// The simplest ZIP archive (PKWARE APPNOTE): every entry stored without compression, dated 1980-01-01 00:00, no data
// descriptors, extra fields, comments or ZIP64 records; numbers little-endian. Layout per entry: local header (30
// bytes) + name + data; then one central-directory record (46 bytes + name) per entry; then the 22-byte end record.
// What the format cannot hold without ZIP64 (over 65,535 entries, a name over 65,535 bytes, any size or offset of
// 2^32 or more) is refused as a whole: no partial or corrupt archive is ever returned.
class StoredZip final {
public:
    struct Entry {
        QString name;
        QByteArray data;
    };

    // CRC-32/ISO-HDLC (reflected polynomial 0xEDB88320, register starting at all ones, final complement), by zlib.
    static quint32 crc32(QByteArrayView data);

    // The archive, or none with the reason in `refusal`.
    static std::optional<QByteArray> write(const std::vector<Entry>& entries, QString* refusal = nullptr);

    StoredZip() = delete;
};

} // namespace vostrand
