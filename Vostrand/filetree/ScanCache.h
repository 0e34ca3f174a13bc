#pragma once

#include "Vostrand/filetree/FileTree.h"
#include "Vostrand/filetree/ScanCacheError.h"
#include "Vostrand/filetree/ScanCacheFormat.h"
#include "Vostrand/filetree/ScanCacheMeta.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vostrand {

// The tree file of the scan cache: one whole tree, flattened in pre-order, laid out as ScanCacheFormat says.
//
// The reader trusts nothing: every count is checked against the bytes left before anything is reserved, names that
// cannot be file names are refused, a record attaches only to an earlier directory record (so no cycle, no
// self-parent and no second root can be expressed), and the rebuild is iterative. A refused file yields an error,
// never part of a tree.
class ScanCache {
public:
    // Bounds of what a reader accepts: a child's name is one path component (NAME_MAX bytes); a tree file, and the
    // name bytes its tree would hold, stay within what a real scan produces.
    static constexpr std::size_t kMaxNameLength = 255;
    static constexpr std::size_t kMaxFileBytes = std::size_t{2} << 30;
    static constexpr std::size_t kMaxNameBytes = std::size_t{2} << 30;

    // What a tree file's header says about the save that wrote it.
    struct Header {
        std::string savedAt; // the text of the date field, without its padding
        std::uint16_t ttlHours = 0;
        std::string key;
    };

    // One trailing "/" (or several) removed unless the path is "/", empty and "." components dropped, ".." resolved
    // by name (symbolic links are not followed).
    static std::string standardizedPath(std::string_view path);
    // First 16 lower-case hex digits of the SHA-256 of the standardized path's bytes.
    static std::string cacheKey(std::string_view path);
    static std::uint32_t crc32(std::span<const std::uint8_t> bytes);
    // "yyyy-mm-ddThh:mm:ss.mmmZ", the header's form of a date.
    static std::string formatHeaderDate(ScanCacheMeta::TimePoint time);

    static std::vector<std::uint8_t> encode(const FileTree& tree, const ScanCacheMeta& meta);
    // The same bytes, handed to `sink` a chunk at a time as they are made; false once the sink refused a chunk.
    using ChunkSink = std::function<bool(std::span<const std::uint8_t>)>;
    static bool encode(const FileTree& tree, const ScanCacheMeta& meta, const ChunkSink& sink);

    using Decoded = std::variant<FileTreePtr, ScanCacheError>;
    // Rebuilds the tree with `rootPath` as its root's path; every node's depth is 0. `header`, when given, receives
    // the header fields of a file that decoded.
    static Decoded decode(std::span<const std::uint8_t> bytes, const std::string& rootPath, Header* header = nullptr);
    // The fixed fields before the string table, or the first check they fail: too short, not the magic, another
    // version. Both readers start here.
    static std::variant<Header, ScanCacheError> readHeader(std::span<const std::uint8_t> bytes);

    // Whether `name` may name a node: 1 to 255 bytes, not "." or "..", no "/" and no NUL.
    static bool isValidName(std::string_view name);
};

} // namespace vostrand
