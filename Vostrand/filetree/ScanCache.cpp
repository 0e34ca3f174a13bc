#include "Vostrand/filetree/ScanCache.h"

#include "Platform/PathNames.h"

#include "Vostrand/filetree/FileTreeBuilder.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

namespace vostrand {

namespace {

using Format = ScanCacheFormat;

constexpr std::size_t kKeyLength = 16;
constexpr std::uint32_t kMaxCount = 0xFFFFFFFF;

// Writes the file in chunks of about a megabyte and keeps the running checksum, so a save holds no copy of the
// whole file (at ten million nodes that copy alone was over 400 MB).
class ChunkedWriter {
public:
    explicit ChunkedWriter(const ScanCache::ChunkSink& sink)
        : m_sink(sink)
    {
        m_bytes.reserve(kChunk + 512);
    }
    void append(std::uint16_t v) { appendLittleEndian(v, 2); }
    void append(std::uint32_t v) { appendLittleEndian(v, 4); }
    void appendBytes(std::string_view bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        flushIfFull();
    }
    void appendBytes(std::span<const std::uint8_t> bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        flushIfFull();
    }
    // The checksum of everything before it, then the rest handed over; false when the sink refused a chunk.
    bool finish()
    {
        flush();
        const auto crc = static_cast<std::uint32_t>(m_crc);
        appendLittleEndian(crc, 4);
        flush();
        return m_ok;
    }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 20;

    void appendLittleEndian(std::uint64_t v, int count)
    {
        for (int i = 0; i < count; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        flushIfFull();
    }
    void flushIfFull()
    {
        if (m_bytes.size() >= kChunk)
            flush();
    }
    void flush()
    {
        if (m_bytes.empty())
            return;
        m_crc = ::crc32_z(m_crc, m_bytes.data(), m_bytes.size());
        // After a refusal nothing more is handed over; the bytes are still counted so the caller's result is clear.
        m_ok = m_ok && m_sink(std::span<const std::uint8_t>(m_bytes.data(), m_bytes.size()));
        m_bytes.clear();
    }

    const ScanCache::ChunkSink& m_sink;
    std::vector<std::uint8_t> m_bytes;
    unsigned long m_crc = ::crc32_z(0, nullptr, 0);
    bool m_ok = true;
};

struct Refused {
    ScanCacheError error;
};

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes)
        : m_bytes(bytes)
    {
    }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_bytes.size() - m_position; }

    std::span<const std::uint8_t> readBytes(std::size_t count)
    {
        if (count > remaining())
            throw Refused{ScanCacheError::truncated};
        const auto out = m_bytes.subspan(m_position, count);
        m_position += count;
        return out;
    }
    std::uint16_t readUInt16() { return static_cast<std::uint16_t>(readLittleEndian(2)); }
    std::uint32_t readUInt32() { return static_cast<std::uint32_t>(readLittleEndian(4)); }

private:
    std::uint64_t readLittleEndian(int count)
    {
        const auto bytes = readBytes(static_cast<std::size_t>(count));
        std::uint64_t v = 0;
        for (int i = count; i-- > 0;)
            v = (v << 8) | bytes[static_cast<std::size_t>(i)];
        return v;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

// Visits every node in pre-order (a folder, then each of its children's subtrees in order) with an explicit stack:
// trees can be deeper than the call stack allows. visit(node, index, parentIndex) gets indices in visiting order.
template <typename Visit>
void walkPreOrder(const FileTree& tree, Visit visit)
{
    std::vector<std::pair<const FileNode*, std::uint32_t>> stack{{&tree.root(), Format::kNoParent}};
    std::uint32_t index = 0;
    while (!stack.empty()) {
        const auto [node, parentIndex] = stack.back();
        stack.pop_back();
        visit(*node, index, parentIndex);
        const auto children = node->children();
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.emplace_back(&*child, index);
        ++index;
    }
}

std::uint32_t clampCount(std::int64_t count)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(count, 0, kMaxCount));
}

std::string_view asText(std::span<const std::uint8_t> bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A fixed-width text field: cut after `width` bytes, padded with zero bytes.
void putField(std::uint8_t* at, std::size_t width, std::string_view text)
{
    text = text.substr(0, std::min(text.size(), width));
    std::memcpy(at, text.data(), text.size());
    std::memset(at + text.size(), 0, width - text.size());
}

// The bytes of a fixed-width field up to its first zero byte.
std::string field(const std::uint8_t* at, std::size_t width)
{
    return std::string(at, std::find(at, at + width, std::uint8_t{0}));
}

} // namespace

const char* toString(ScanCacheError error)
{
    switch (error) {
    case ScanCacheError::invalidHeader: return "invalidHeader";
    case ScanCacheError::versionMismatch: return "versionMismatch";
    case ScanCacheError::truncated: return "truncated";
    case ScanCacheError::crcMismatch: return "crcMismatch";
    case ScanCacheError::stringTableInvalid: return "stringTableInvalid";
    }
    return "unknown";
}

std::string ScanCache::standardizedPath(std::string_view path)
{
    return platform::lexicallyNormalPath(path);
}

std::string ScanCache::cacheKey(std::string_view path)
{
    const std::string standardized = standardizedPath(path);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(standardized.data(), static_cast<qsizetype>(standardized.size())),
        QCryptographicHash::Sha256);
    return digest.toHex().left(kKeyLength).toStdString();
}

std::uint32_t ScanCache::crc32(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::string ScanCache::formatHeaderDate(ScanCacheMeta::TimePoint time)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(millis);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc {};
    ::gmtime_r(&t, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>((millis - seconds).count()));
    return text;
}

bool ScanCache::isValidName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name != "." && name != ".."
        && name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::uint8_t> ScanCache::encode(const FileTree& tree, const ScanCacheMeta& meta)
{
    std::vector<std::uint8_t> bytes;
    encode(tree, meta, [&bytes](std::span<const std::uint8_t> chunk) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    });
    return bytes;
}

bool ScanCache::encode(const FileTree& tree, const ScanCacheMeta& meta, const ChunkSink& sink)
{
    // Two walks in the same order: the first interns the names, which the file holds before the records; the second
    // writes the records as it goes, so per node only its name's index is kept in between.
    std::vector<std::uint32_t> nameIndices;
    nameIndices.reserve(tree.nodeCount());
    std::vector<std::string_view> strings;
    std::unordered_map<std::string_view, std::uint32_t> interned;
    walkPreOrder(tree, [&](const FileNode& node, std::uint32_t, std::uint32_t) {
        const auto [it, inserted] = interned.try_emplace(node.name(), static_cast<std::uint32_t>(strings.size()));
        if (inserted)
            strings.push_back(node.name());
        nameIndices.push_back(it->second);
    });
    interned = {};

    ChunkedWriter w(sink);
    std::array<std::uint8_t, Format::kStringsAt> header{};
    std::copy(Format::kMagic.begin(), Format::kMagic.end(), header.begin() + Format::kMagicAt);
    Format::put16(header.data() + Format::kVersionAt, Format::kVersion);
    putField(header.data() + Format::kSavedAtAt, Format::kSavedAtWidth, formatHeaderDate(meta.scannedAt));
    Format::put16(header.data() + Format::kLifetimeAt,
                  static_cast<std::uint16_t>(std::clamp<std::int64_t>(meta.ttlHours, 0, 0xFFFF)));
    putField(header.data() + Format::kKeyAt, Format::kKeyWidth, cacheKey(meta.rootPath));
    Format::put32(header.data() + Format::kStringCountAt, static_cast<std::uint32_t>(strings.size()));
    w.appendBytes(header);

    for (const std::string_view s : strings) {
        w.append(static_cast<std::uint16_t>(s.size()));
        w.appendBytes(s);
    }
    w.append(static_cast<std::uint32_t>(nameIndices.size()));
    std::array<std::uint8_t, Format::kRecordSize> record{};
    walkPreOrder(tree, [&](const FileNode& node, std::uint32_t index, std::uint32_t parentIndex) {
        Format::put32(record.data() + Format::kParentAt, parentIndex);
        Format::put32(record.data() + Format::kNameAt, nameIndices[index]);
        Format::put64(record.data() + Format::kSizeAt, node.size());
        Format::put32(record.data() + Format::kFileCountAt, clampCount(node.fileCount()));
        Format::put32(record.data() + Format::kDirectoryCountAt, clampCount(node.directoryCount()));
        record[Format::kFlagsAt] = node.isDirectory() ? Format::kDirectoryFlag : std::uint8_t{0};
        w.appendBytes(record);
    });
    return w.finish();
}

std::variant<ScanCache::Header, ScanCacheError> ScanCache::readHeader(std::span<const std::uint8_t> bytes)
{
    const std::uint8_t* at = bytes.data();
    if (bytes.size() < Format::kMagicAt + Format::kMagic.size())
        return ScanCacheError::truncated;
    if (!std::equal(Format::kMagic.begin(), Format::kMagic.end(), at + Format::kMagicAt))
        return ScanCacheError::invalidHeader;
    if (bytes.size() < Format::kVersionAt + sizeof(Format::kVersion))
        return ScanCacheError::truncated;
    if (Format::u16(at + Format::kVersionAt) != Format::kVersion)
        return ScanCacheError::versionMismatch;
    if (bytes.size() < Format::kStringsAt)
        return ScanCacheError::truncated;
    Header header;
    header.savedAt = field(at + Format::kSavedAtAt, Format::kSavedAtWidth);
    header.ttlHours = Format::u16(at + Format::kLifetimeAt);
    header.key = field(at + Format::kKeyAt, Format::kKeyWidth);
    return header;
}

ScanCache::Decoded ScanCache::decode(std::span<const std::uint8_t> bytes, const std::string& rootPath, Header* header)
{
    try {
        auto read = readHeader(bytes);
        if (const auto* error = std::get_if<ScanCacheError>(&read))
            return *error;
        Header& fields = std::get<Header>(read);
        BinaryReader r(bytes);
        r.readBytes(Format::kStringCountAt);

        // Every entry takes at least its two length bytes: a count beyond that cannot be real.
        const std::uint32_t stringCount = r.readUInt32();
        if (stringCount > r.remaining() / Format::kStringLengthSize)
            return ScanCacheError::truncated;
        std::vector<std::string_view> strings;
        strings.reserve(stringCount);
        for (std::uint32_t i = 0; i < stringCount; ++i) {
            const std::string_view name = asText(r.readBytes(r.readUInt16()));
            if (name.empty() || name.find('\0') != std::string_view::npos)
                return ScanCacheError::stringTableInvalid;
            strings.push_back(name);
        }

        const std::uint32_t nodeCount = r.readUInt32();
        if (nodeCount > r.remaining() / Format::kRecordSize)
            return ScanCacheError::truncated;
        const std::uint8_t* records = r.readBytes(std::size_t(nodeCount) * Format::kRecordSize).data();
        const std::uint32_t computed = crc32(bytes.first(r.position()));
        if (r.readUInt32() != computed)
            return ScanCacheError::crcMismatch;
        if (nodeCount == 0)
            return ScanCacheError::truncated;

        auto record = [&](std::uint32_t i) { return Format::Record{records + std::size_t(i) * Format::kRecordSize}; };
        // The root's name is a display name (a volume label may hold "/"); every other name is one path component.
        for (std::uint32_t i = 0; i < nodeCount; ++i) {
            const std::uint32_t nameIdx = record(i).nameIndex();
            if (nameIdx >= stringCount || (i > 0 && !isValidName(strings[nameIdx])))
                return ScanCacheError::stringTableInvalid;
        }

        // Records are in pre-order, so a parent always comes before its children. A record that names a later
        // record, itself, a dropped record or a non-folder as its parent is dropped: that rules out cycles and a
        // second root, and lets the builder work front to back without recursion.
        constexpr std::uint32_t kDropped = 0xFFFFFFFF;
        const Format::Record root = record(0);
        FileTreeBuilder builder(rootPath, strings[root.nameIndex()], 0);
        // Each node keeps its own copy of its name: a short file naming one long string from every record would
        // otherwise make a few megabytes ask for gigabytes.
        std::size_t nameBytes = 0;
        for (std::uint32_t i = 1; i < nodeCount; ++i)
            nameBytes += strings[record(i).nameIndex()].size();
        if (nameBytes > kMaxNameBytes)
            return ScanCacheError::stringTableInvalid;
        builder.reserveCapacity(nodeCount, rootPath.size() + nameBytes + strings[root.nameIndex()].size());
        builder.setTotals(FileTreeBuilder::kRoot, root.size(), root.fileCount(), root.directoryCount());
        std::vector<std::uint32_t> refs(nodeCount, kDropped);
        refs[0] = root.isDirectory() ? FileTreeBuilder::kRoot : kDropped;
        for (std::uint32_t i = 1; i < nodeCount; ++i) {
            const Format::Record rec = record(i);
            const std::uint32_t parent = rec.parent();
            if (parent >= i || refs[parent] == kDropped)
                continue;
            const std::string_view name = strings[rec.nameIndex()];
            if (rec.isDirectory()) {
                const auto ref = builder.addDirectory(refs[parent], name, 0);
                builder.setTotals(ref, rec.size(), rec.fileCount(), rec.directoryCount());
                refs[i] = ref;
            } else {
                const auto ref = builder.addFile(refs[parent], name, 0);
                builder.setTotals(ref, rec.size(), 0, 0);
            }
        }
        FileTreePtr tree = std::move(builder).finish(FileTreeBuilder::Totals::asGiven, FileTreeBuilder::Depth::zero);
        if (header)
            *header = std::move(fields);
        return tree;
    } catch (const Refused& refused) {
        return refused.error;
    } catch (const std::length_error&) {
        return ScanCacheError::truncated;
    } catch (const std::bad_alloc&) {
        return ScanCacheError::truncated;
    }
}

} // namespace vostrand
