#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vostrand {

// The tree file of the scan cache: one whole tree, flattened in pre-order. All integers little-endian. The one
// place its layout is written down: the encoder, the plain reader and the parallel loader all take it from here.
//
//   offset  size  field
//        0     4  magic          "VSTR"
//        4     2  version        1
//        6    32  saved at       "yyyy-mm-ddThh:mm:ss.mmmZ" (UTC), zero-padded to 32 bytes
//       38     2  lifetime       hours, clamped to 65535
//       40    16  key            cacheKey() of the root path
//       56     4  string count
//       60        strings        each: u16 byte length, then the name's raw bytes (no terminator)
//                 node count     u32
//                 records        25 bytes each (below), parents before their children
//   end - 4    4  checksum       CRC-32 (zlib's) of every byte before it
//
//   record: u32 parent index (0xFFFFFFFF for the root), u32 name index, u64 size, u32 file count,
//           u32 directory count (both clamped to 0xFFFFFFFF), u8 flags (bit 0: directory)
//
// Names are raw bytes, deduplicated, in order of first appearance.
class ScanCacheFormat {
public:
    static constexpr std::array<std::uint8_t, 4> kMagic{'V', 'S', 'T', 'R'};
    static constexpr std::uint16_t kVersion = 1;

    // The header: where each field begins, and the width of the text fields.
    static constexpr std::size_t kMagicAt = 0;
    static constexpr std::size_t kVersionAt = 4;       // u16
    static constexpr std::size_t kSavedAtAt = 6;       // text, zero-padded
    static constexpr std::size_t kSavedAtWidth = 32;
    static constexpr std::size_t kLifetimeAt = 38;     // u16, hours
    static constexpr std::size_t kKeyAt = 40;          // text, zero-padded
    static constexpr std::size_t kKeyWidth = 16;
    static constexpr std::size_t kStringCountAt = 56;  // u32
    static constexpr std::size_t kStringsAt = 60;      // the string table, then the node count (u32), the records
    static constexpr std::size_t kStringLengthSize = 2; // u16 before each name
    static constexpr std::size_t kNodeCountSize = 4;    // u32
    static constexpr std::size_t kChecksumSize = 4;     // u32, last

    // A record: where each field begins.
    static constexpr std::size_t kParentAt = 0;          // u32, kNoParent for the root
    static constexpr std::size_t kNameAt = 4;            // u32, index into the string table
    static constexpr std::size_t kSizeAt = 8;            // u64
    static constexpr std::size_t kFileCountAt = 16;      // u32
    static constexpr std::size_t kDirectoryCountAt = 20; // u32
    static constexpr std::size_t kFlagsAt = 24;          // u8
    static constexpr std::size_t kRecordSize = 25;
    static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;
    static constexpr std::uint8_t kDirectoryFlag = 0x01;

    static std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
    static std::uint32_t u32(const std::uint8_t* p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    static std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32; }
    static void put16(std::uint8_t* p, std::uint16_t v) { putLittleEndian(p, v, 2); }
    static void put32(std::uint8_t* p, std::uint32_t v) { putLittleEndian(p, v, 4); }
    static void put64(std::uint8_t* p, std::uint64_t v) { putLittleEndian(p, v, 8); }

    // One record, read where it lies; nothing is copied.
    struct Record {
        const std::uint8_t* at;

        std::uint32_t parent() const { return u32(at + kParentAt); }
        std::uint32_t nameIndex() const { return u32(at + kNameAt); }
        std::uint64_t size() const { return u64(at + kSizeAt); }
        std::uint32_t fileCount() const { return u32(at + kFileCountAt); }
        std::uint32_t directoryCount() const { return u32(at + kDirectoryCountAt); }
        bool isDirectory() const { return (at[kFlagsAt] & kDirectoryFlag) != 0; }
    };

private:
    static void putLittleEndian(std::uint8_t* p, std::uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

static_assert(ScanCacheFormat::kStringsAt == ScanCacheFormat::kStringCountAt + 4);
static_assert(ScanCacheFormat::kRecordSize == ScanCacheFormat::kFlagsAt + 1);

} // namespace vostrand
