/*
 * Writes an archive in two passes. The first sums headers, names and data and refuses what does
 * not fit; the second appends the local entries to one buffer while collecting the central
 * directory in another, which follows at the end with the end record. The sums also size both
 * buffers and keep the second pass's narrowing casts lossless. No clock is read, so equal entries
 * give equal bytes.
 */
#include "Vostrand/diagnostics/StoredZip.h"

#include <QtEndian>

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace vostrand {

namespace {

constexpr quint32 kLocalSignature = 0x04034B50;
constexpr quint32 kCentralSignature = 0x02014B50;
constexpr quint32 kEndSignature = 0x06054B50;
constexpr quint16 kVersion = 20;
// Day in the low 5 bits, month in the next 4, years since 1980 above: 1 + (1 << 5) + 0 = 0x21.
constexpr quint16 kDosDate1980 = 0x0021; // 1980-01-01, the earliest date the format holds
// Fixed bytes per record, signature included: 4 + 26 common bytes make the 30 here. A field added
// to a record below must be counted here too, since the limit checks rest on these sizes.
constexpr std::uint64_t kLocalHeaderSize = 30;
constexpr std::uint64_t kCentralHeaderSize = 46;
constexpr std::uint64_t kEndRecordSize = 22;
constexpr std::uint64_t kMax32 = std::numeric_limits<quint32>::max();

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The fields local header and central record share, from "version needed" to "extra field length".
void putCommonFields(QByteArray& out, quint32 crc, quint32 size, quint16 nameLength)
{
    put16(out, kVersion); // version needed to extract
    put16(out, 0);        // flags
    put16(out, 0);        // method: stored
    put16(out, 0);        // time 00:00:00
    put16(out, kDosDate1980);
    put32(out, crc);
    put32(out, size); // compressed size
    put32(out, size); // uncompressed size
    put16(out, nameLength);
    put16(out, 0); // extra field length
}

} // namespace

// An empty view gives 0, even with a null pointer.
quint32 StoredZip::crc32(QByteArrayView data)
{
    return static_cast<quint32>(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

std::optional<QByteArray> StoredZip::write(const std::vector<Entry>& entries, QString* refusal)
{
    // Touches `refusal` only on failure; after a success it keeps its earlier text.
    const auto refuse = [refusal](const char* why) -> std::optional<QByteArray> {
        if (refusal)
            *refusal = QString::fromLatin1(why);
        return std::nullopt;
    };
    // The end record counts entries in 16 bits: 65,535 pass, 65,536 do not.
    if (entries.size() > 0xFFFF)
        return refuse("too many entries for an archive without ZIP64");

    // Check every limit before writing a byte, so a refusal never leaves half an archive behind.
    std::vector<QByteArray> names;
    names.reserve(entries.size());
    std::uint64_t localBytes = 0;
    std::uint64_t centralBytes = 0;
    for (const Entry& entry : entries) {
        names.push_back(entry.name.toUtf8());
        const auto nameLength = static_cast<std::uint64_t>(names.back().size());
        const auto dataLength = static_cast<std::uint64_t>(entry.data.size());
        if (nameLength > 0xFFFF)
            return refuse("an entry name is longer than 65,535 bytes");
        // localBytes is still the offset this entry would get. Testing it before adding also keeps
        // the 64-bit sum far from overflow.
        if (dataLength > kMax32 || localBytes > kMax32)
            return refuse("an entry or offset does not fit 32 bits");
        // One entry "diagnostic.json" (15 bytes) with 100 bytes of data: 30 + 15 + 100 = 145
        // local, 46 + 15 = 61 central, 228 with the end record.
        localBytes += kLocalHeaderSize + nameLength + dataLength;
        centralBytes += kCentralHeaderSize + nameLength;
    }
    if (localBytes > kMax32 || centralBytes > kMax32 || localBytes + centralBytes + kEndRecordSize > kMax32)
        return refuse("the archive does not fit 32-bit sizes and offsets");

    QByteArray out;
    QByteArray central;
    out.reserve(static_cast<qsizetype>(localBytes + centralBytes + kEndRecordSize));
    central.reserve(static_cast<qsizetype>(centralBytes));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray& name = names[i];
        const QByteArray& data = entries[i].data;
        const quint32 crc = crc32(data);
        const auto size = static_cast<quint32>(data.size());
        const auto nameLength = static_cast<quint16>(name.size());
        // Taken before the local header is appended, so it points at the signature: 0 for the
        // first entry.
        const auto offset = static_cast<quint32>(out.size());

        put32(out, kLocalSignature);
        putCommonFields(out, crc, size, nameLength);
        out.append(name);
        out.append(data);

        put32(central, kCentralSignature);
        put16(central, kVersion); // version made by
        putCommonFields(central, crc, size, nameLength);
        put16(central, 0); // comment length
        put16(central, 0); // disk number start
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        put32(central, offset);
        central.append(name);
    }
    // Read before the directory is appended, while the size of `out` is still the directory's
    // start.
    const auto centralOffset = static_cast<quint32>(out.size());
    out.append(central);
    put32(out, kEndSignature);
    put16(out, 0); // this disk
    put16(out, 0); // disk of the central directory
    // Entries on this disk, then entries in total; equal because the archive is one disk.
    put16(out, static_cast<quint16>(entries.size()));
    put16(out, static_cast<quint16>(entries.size()));
    put32(out, static_cast<quint32>(central.size()));
    put32(out, centralOffset);
    put16(out, 0); // comment length
    return out;
}

} // namespace vostrand
