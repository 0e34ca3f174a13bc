#include "Vostrand/filetree/ScanCacheLoader.h"

#include "Platform/MemoryMapping.h"

#include "Vostrand/filetree/LargeArrays.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanPhases.h"
#include "Vostrand/filetree/TreeLayout.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

using Format = ScanCacheFormat;
using Record = ScanCacheFormat::Record;

template <typename T>
using Array = LargeArrays::Zeroed<T>;

} // namespace

class ScanCacheLoader::Decoder {
public:
    Decoder(std::span<const std::uint8_t> bytes, const std::string& rootPath, const ScanCacheLoader::Options& options)
        : m_base(bytes.data())
        , m_size(bytes.size())
        , m_rootPath(rootPath)
        , m_loop(options.loop)
        , m_grain(std::max<std::size_t>(options.grain, 1))
    {
    }

    ScanCache::Decoded run(ScanCache::Header* header);

    // What TreeLayout reads the records through (see there); one piece, the file's records.
    TreeLayout::Fields fields(TreeLayout::Origin origin) const;
    TreeLayout::Counts counts(TreeLayout::Origin origin) const;
    template <typename Place>
    void children(TreeLayout::Origin origin, std::uint32_t count, std::vector<std::uint32_t>&, Place place) const
    {
        const std::uint32_t* child = m_order->data + (*m_start)[origin.record + 1];
        for (std::uint32_t k = 0; k < count; ++k)
            place(TreeLayout::Origin{0, child[k]});
    }


private:
    void forEach(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) const
    {
        if (m_loop)
            m_loop->run(count, m_grain, body);
        else if (count > 0)
            body(0, count);
    }
    // One item at a time, for items that are each a large piece of work.
    void forEachPiece(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) const
    {
        if (m_loop)
            m_loop->run(count, 1, body);
        else if (count > 0)
            body(0, count);
    }
    Record record(std::uint32_t i) const { return Record{m_base + m_recordsAt + std::size_t(i) * Format::kRecordSize}; }
    std::string_view string(std::uint32_t k) const
    {
        const std::uint8_t* at = m_base + m_stringAt[k];
        return {reinterpret_cast<const char*>(at), Format::u16(at - Format::kStringLengthSize)};
    }

    std::optional<ScanCacheError> readStrings();
    std::optional<ScanCacheError> readRecords();
    std::uint32_t checksum(std::size_t length) const;
    void markAttached();
    void groupChildren();
    void sortChildren();
    FileTreePtr layOut();

    const std::uint8_t* m_base;
    std::size_t m_size;
    const std::string& m_rootPath;
    ParallelLoop* m_loop;
    std::size_t m_grain;

    std::uint32_t m_stringCount = 0;
    std::vector<std::uint32_t> m_stringAt; // where each name's bytes begin (its length is the two bytes before)
    std::vector<std::uint8_t> m_childName; // whether each name may name a node below the root
    std::size_t m_stringsEnd = 0;
    std::uint32_t m_nodeCount = 0;
    std::size_t m_recordsAt = 0;
    // Which records attach: empty when all of them do; else 0 left out, 1 a file, 2 a folder (may hold children).
    std::vector<std::uint8_t> m_attached;
    // Children by parent, as the builder groups them: record p's children are m_order[m_start[p + 1], m_start[p + 2]).
    std::unique_ptr<Array<std::uint32_t>> m_start;
    std::unique_ptr<Array<std::uint32_t>> m_order;
};

ScanCache::Decoded ScanCacheLoader::Decoder::run(ScanCache::Header* header)
{
    auto headerFields = ScanCache::readHeader({m_base, m_size});
    if (const auto* error = std::get_if<ScanCacheError>(&headerFields))
        return *error;
    ScanPhases::mark("cache: start");
    if (auto error = readStrings())
        return *error;
    ScanPhases::mark("cache: strings");
    if (auto error = readRecords())
        return *error;
    ScanPhases::mark("cache: checksum and records");
    markAttached();
    ScanPhases::mark("cache: attached");
    groupChildren();
    ScanPhases::mark("cache: grouped");
    sortChildren();
    ScanPhases::mark("cache: sorted");
    FileTreePtr tree = layOut();
    ScanPhases::mark("cache: laid out");
    if (header)
        *header = std::move(std::get<ScanCache::Header>(headerFields));
    return tree;
}

std::optional<ScanCacheError> ScanCacheLoader::Decoder::readStrings()
{
    // Every entry takes at least its two length bytes: a count beyond that cannot be real.
    m_stringCount = Format::u32(m_base + Format::kStringCountAt);
    if (m_stringCount > (m_size - Format::kStringsAt) / Format::kStringLengthSize)
        return ScanCacheError::truncated;
    // Each entry's place depends on every length before it: one quick pass finds them all.
    m_stringAt.resize(m_stringCount);
    std::size_t at = Format::kStringsAt;
    std::uint32_t found = 0;
    for (; found < m_stringCount; ++found) {
        if (m_size - at < Format::kStringLengthSize)
            break;
        const std::size_t length = Format::u16(m_base + at);
        if (m_size - at - Format::kStringLengthSize < length)
            break;
        m_stringAt[found] = static_cast<std::uint32_t>(at + Format::kStringLengthSize);
        at += Format::kStringLengthSize + length;
    }
    m_stringsEnd = at;

    // A bad name before the place the table breaks off is the first failing check.
    m_childName.resize(m_stringCount);
    std::atomic<bool> invalid{false};
    forEach(found, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::string_view name = string(static_cast<std::uint32_t>(k));
            if (name.empty() || name.find('\0') != std::string_view::npos)
                invalid.store(true, std::memory_order_relaxed);
            m_childName[k] = ScanCache::isValidName(name) ? 1 : 0;
        }
    });
    if (invalid.load())
        return ScanCacheError::stringTableInvalid;
    if (found < m_stringCount)
        return ScanCacheError::truncated;
    return std::nullopt;
}

std::uint32_t ScanCacheLoader::Decoder::checksum(std::size_t length) const
{
    // Pieces of at least a megabyte each (smaller in tests, to cover the combining), joined in order.
    const std::size_t piece = std::max<std::size_t>(m_grain * Format::kRecordSize * 32, 64);
    const std::size_t pieces = (length + piece - 1) / piece;
    std::vector<uLong> crcs(pieces);
    forEachPiece(pieces, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t from = k * piece;
            crcs[k] = ::crc32_z(0, m_base + from, std::min(piece, length - from));
        }
    });
    uLong crc = ::crc32_z(0, nullptr, 0);
    for (std::size_t k = 0; k < pieces; ++k)
        crc = ::crc32_combine64(crc, crcs[k], static_cast<z_off64_t>(std::min(piece, length - k * piece)));
    return static_cast<std::uint32_t>(crc);
}

std::optional<ScanCacheError> ScanCacheLoader::Decoder::readRecords()
{
    std::size_t at = m_stringsEnd;
    if (m_size - at < Format::kNodeCountSize)
        return ScanCacheError::truncated;
    m_nodeCount = Format::u32(m_base + at);
    at += Format::kNodeCountSize;
    if (m_nodeCount > (m_size - at) / Format::kRecordSize)
        return ScanCacheError::truncated;
    m_recordsAt = at;
    at += std::size_t(m_nodeCount) * Format::kRecordSize;
    const std::uint32_t computed = checksum(at);
    if (m_size - at < Format::kChecksumSize)
        return ScanCacheError::truncated;
    if (Format::u32(m_base + at) != computed)
        return ScanCacheError::crcMismatch;
    if (m_nodeCount == 0)
        return ScanCacheError::truncated;

    // The root's name is a display name (a volume label may hold "/"); every other name is one path component.
    std::atomic<bool> invalid{false};
    std::atomic<std::size_t> nameBytes{0};
    forEach(m_nodeCount, [&](std::size_t begin, std::size_t end) {
        std::size_t bytes = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t nameIdx = record(static_cast<std::uint32_t>(i)).nameIndex();
            if (nameIdx >= m_stringCount || (i > 0 && !m_childName[nameIdx])) {
                invalid.store(true, std::memory_order_relaxed);
                return;
            }
            if (i > 0)
                bytes += Format::u16(m_base + m_stringAt[nameIdx] - Format::kStringLengthSize);
        }
        nameBytes.fetch_add(bytes, std::memory_order_relaxed);
    });
    // The plain reader copies each node's name and refuses what would take too much; this one shares them, but
    // refuses the same files.
    if (invalid.load() || nameBytes.load() > ScanCache::kMaxNameBytes)
        return ScanCacheError::stringTableInvalid;
    std::vector<std::uint8_t>().swap(m_childName);
    return std::nullopt;
}

void ScanCacheLoader::Decoder::markAttached()
{
    // What a file written by the cache always is: every record below an earlier folder. Then every record
    // attaches, and checking that takes no order.
    std::atomic<bool> allAttach{true};
    forEach(m_nodeCount - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin + 1; i < end + 1; ++i) {
            const std::uint32_t parent = record(static_cast<std::uint32_t>(i)).parent();
            if (parent >= i || !record(parent).isDirectory()) {
                allAttach.store(false, std::memory_order_relaxed);
                return;
            }
        }
    });
    if (allAttach.load())
        return;
    // Else one pass front to back: a record attaches below an earlier folder that attached.
    m_attached.assign(m_nodeCount, 0);
    m_attached[0] = record(0).isDirectory() ? 2 : 1;
    for (std::uint32_t i = 1; i < m_nodeCount; ++i) {
        const Record r = record(i);
        const std::uint32_t parent = r.parent();
        if (parent < i && m_attached[parent] == 2)
            m_attached[i] = r.isDirectory() ? 2 : 1;
    }
}

void ScanCacheLoader::Decoder::groupChildren()
{
    const std::size_t n = m_nodeCount;
    const auto attaches = [this](std::size_t i) { return m_attached.empty() || m_attached[i] != 0; };
    m_start = std::make_unique<Array<std::uint32_t>>(n + 2);
    m_start->block.populate(m_loop);
    std::uint32_t* start = m_start->data;
    forEach(n - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin + 1; i < end + 1; ++i) {
            if (attaches(i))
                std::atomic_ref(start[record(static_cast<std::uint32_t>(i)).parent() + 1])
                    .fetch_add(1, std::memory_order_relaxed);
        }
    });
    ScanPhases::mark("cache: counted");
    // Running totals in blocks: each block's sum, the sums' totals, then each block finished from its offset.
    const std::size_t block = std::max<std::size_t>(m_grain, 4096);
    const std::size_t blocks = (n + block - 1) / block;
    std::vector<std::uint32_t> offsets(blocks + 1, 0);
    const auto blockBody = [&](bool finish) {
        return [&, finish](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b) {
                const std::size_t from = 1 + b * block;
                const std::size_t to = std::min(n + 1, from + block);
                std::uint32_t sum = finish ? offsets[b] : 0;
                for (std::size_t i = from; i < to; ++i) {
                    sum += start[i];
                    if (finish)
                        start[i] = sum;
                }
                if (!finish)
                    offsets[b + 1] = sum;
            }
        };
    };
    forEachPiece(blocks, blockBody(false));
    for (std::size_t b = 0; b < blocks; ++b)
        offsets[b + 1] += offsets[b];
    forEachPiece(blocks, blockBody(true));
    start[n + 1] = start[n];
    ScanPhases::mark("cache: summed");

    // Placed from the back of each group, each slice back to front, so that a group within one slice comes out in
    // record order; where threads interleave within a group, the sort puts it in order.
    m_order = std::make_unique<Array<std::uint32_t>>(start[n]);
    m_order->block.populate(m_loop);
    std::uint32_t* order = m_order->data;
    forEach(n - 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = end + 1; i-- > begin + 1;) {
            if (attaches(i)) {
                const std::uint32_t slot = std::atomic_ref(start[record(static_cast<std::uint32_t>(i)).parent() + 1])
                                               .fetch_sub(1, std::memory_order_relaxed);
                order[slot - 1] = static_cast<std::uint32_t>(i);
            }
        }
    });
    std::vector<std::uint8_t>().swap(m_attached);
}

void ScanCacheLoader::Decoder::sortChildren()
{
    // The cache writes each folder's children in the order the tree holds them: most groups are only checked.
    const auto sizeOf = [this](std::uint32_t r) { return record(r).size(); };
    forEach(m_nodeCount, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::uint32_t* first = m_order->data + (*m_start)[p + 1];
            const std::uint32_t count = (*m_start)[p + 2] - (*m_start)[p + 1];
            if (count < 2 || TreeLayout::inOrder(first, count, sizeOf))
                continue;
            // Threads placed a wide folder's children out of record order: in record order (indices alone, a quick
            // sort) it is usually in size order too.
            if (!std::is_sorted(first, first + count))
                std::sort(first, first + count);
            TreeLayout::sortBySize(first, count, sizeOf);
        }
    });
}

// Inline, so that the layout's loops take it in: a member of an exported class could otherwise be replaced at
// link time, which rules that out.
inline TreeLayout::Fields ScanCacheLoader::Decoder::fields(TreeLayout::Origin origin) const
{
    const std::uint32_t source = origin.record;
    const Record r = record(source);
    const std::uint32_t name = m_stringAt[r.nameIndex()];
    const std::uint32_t* start = m_start->data;
    return {r.size(), static_cast<std::uint32_t>(name - Format::kStringsAt), Format::u16(m_base + name - Format::kStringLengthSize),
            source == 0 || r.isDirectory(), // the root is a folder, whatever its record says
            start[source + 2] - start[source + 1]};
}

inline TreeLayout::Counts ScanCacheLoader::Decoder::counts(TreeLayout::Origin origin) const
{
    const Record r = record(origin.record);
    if (origin.record != 0 && !r.isDirectory())
        return {};
    return {r.fileCount(), r.directoryCount()};
}

FileTreePtr ScanCacheLoader::Decoder::layOut()
{
    TreeLayout layout(m_rootPath, TreeLayout::Depth::zero, m_loop, m_grain);

    // The string table, lengths and all, is the tree's names: one copy, each shared name once.
    const std::size_t nameBytes = m_stringsEnd - Format::kStringsAt;
    if (nameBytes < LargeArrays::Block::kMappedFrom) {
        layout.takeNames(std::string(reinterpret_cast<const char*>(m_base + Format::kStringsAt), nameBytes));
    } else {
        LargeArrays::Block names(nameBytes);
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        forEachPiece((nameBytes + kPiece - 1) / kPiece, [&](std::size_t begin, std::size_t end) {
            const std::size_t from = begin * kPiece;
            std::memcpy(names.data() + from, m_base + Format::kStringsAt + from, std::min(end * kPiece, nameBytes) - from);
        });
        layout.takeNames(reinterpret_cast<const char*>(names.release()), nameBytes, nameBytes);
    }
    ScanPhases::mark("cache: names");
    layout.allocate(1 + m_order->size);
    ScanPhases::mark("cache: nodes mapped");
    layout.place(*this, TreeLayout::Totals::given);
    m_start.reset();
    m_order.reset();
    return std::move(layout).finish();
}

ScanCache::Decoded ScanCacheLoader::decode(std::span<const std::uint8_t> bytes, const std::string& rootPath,
                                           const Options& options, ScanCache::Header* header)
{
    // Positions are 32-bit here; a file past 4 GiB (far past what a store accepts) takes the plain reader.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return ScanCache::decode(bytes, rootPath, header);
    try {
        return Decoder(bytes, rootPath, options).run(header);
    } catch (const std::bad_alloc&) {
        return ScanCacheError::truncated;
    } catch (const std::length_error&) {
        return ScanCacheError::truncated;
    }
}

std::optional<ScanCache::Decoded> ScanCacheLoader::loadFile(const std::string& path, const std::string& rootPath,
                                                            const Options& options, ScanCache::Header* header,
                                                            std::size_t limit)
{
    // O_NONBLOCK: a FIFO in its place must not hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return decode({}, rootPath, options, header);
    }
    // The store replaces a file by renaming a new one over it, never by rewriting it, so the mapped bytes stay
    // those of the file that was opened.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapping == MAP_FAILED)
        return std::nullopt;
    // Its pages mapped ahead, a piece per thread, rather than a fault at a time as the decode reaches them.
    LargeArrays::populateInPieces(mapping, size, platform::PageUse::read, options.loop);
    auto result = decode({static_cast<const std::uint8_t*>(mapping), size}, rootPath, options, header);
    platform::unmapGradually(mapping, size);
    return result;
}

} // namespace vostrand
