#include "Vostrand/filetree/ScanCacheLoader.h"

#include "Platform/MemoryMapping.h"

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanPhases.h"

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

constexpr std::size_t kDateAt = 6;
constexpr std::size_t kDateField = 32;
constexpr std::size_t kLifetimeAt = 38;
constexpr std::size_t kKeyAt = 40;
constexpr std::size_t kKeyField = 16;
constexpr std::size_t kStringCountAt = 56;
constexpr std::size_t kStringsAt = 60;
// Below this an allocation comes from the heap; above it, from a mapping of its own that goes back whole.
constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint64_t u64(const std::uint8_t* p)
{
    return std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32;
}

std::string field(const std::uint8_t* p, std::size_t width)
{
    const std::uint8_t* end = std::find(p, p + width, std::uint8_t{0});
    return std::string(p, end);
}

// One 25-byte record, read where it lies.
struct Record {
    const std::uint8_t* at;
    std::uint32_t parent() const { return u32(at); }
    std::uint32_t nameIdx() const { return u32(at + 4); }
    std::uint64_t size() const { return u64(at + 8); }
    std::uint32_t fileCount() const { return u32(at + 16); }
    std::uint32_t directoryCount() const { return u32(at + 20); }
    bool isDirectory() const { return (at[24] & 0x01) != 0; }
};

// Memory for a large array that is filled at once: a mapping (its pages come zeroed and go back whole), else the
// heap (not cleared). Owned until handed to the tree.
struct Block {
    std::byte* data = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;

    explicit Block(std::size_t size)
        : bytes(size)
    {
        if (size >= kMappedBytes) {
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            data = static_cast<std::byte*>(p);
            mapped = true;
            // Huge pages spare most of the page faults of filling it.
            ::madvise(p, size, MADV_HUGEPAGE);
        } else {
            data = static_cast<std::byte*>(::operator new(std::max<std::size_t>(size, 1)));
        }
    }
    ~Block()
    {
        if (!data)
            return;
        if (mapped)
            platform::unmapGradually(data, bytes);
        else
            ::operator delete(data);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    std::byte* release() { return std::exchange(data, nullptr); }
};

// An array of `count` zeroed T, in a Block.
template <typename T>
struct Array {
    explicit Array(std::size_t count)
        : block(count * sizeof(T))
        , data(reinterpret_cast<T*>(block.data))
        , size(count)
    {
        if (!block.mapped)
            std::memset(block.data, 0, block.bytes);
    }
    T& operator[](std::size_t i) { return data[i]; }
    const T& operator[](std::size_t i) const { return data[i]; }

    Block block;
    T* data;
    std::size_t size;
};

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
    // Maps a fresh block's pages ahead, a piece per thread: one call per piece instead of a fault per page, which
    // under virtualisation and load costs tens of microseconds each.
    void populate(const Block& block) const
    {
        if (!block.mapped)
            return;
        constexpr std::size_t kPiece = std::size_t{32} << 20;
        forEachPiece((block.bytes + kPiece - 1) / kPiece, [&](std::size_t begin, std::size_t end) {
            const std::size_t from = begin * kPiece;
            platform::populateGradually(block.data + from, std::min(end * kPiece, block.bytes) - from,
                                        platform::PageUse::write);
        });
    }
    Record record(std::uint32_t i) const { return Record{m_base + m_recordsAt + std::size_t(i) * ScanCache::kRecordSize}; }
    std::string_view string(std::uint32_t k) const
    {
        const std::uint8_t* at = m_base + m_stringAt[k];
        return {reinterpret_cast<const char*>(at), u16(at - 2)};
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
    if (m_size < ScanCache::kMagic.size())
        return ScanCacheError::truncated;
    if (!std::equal(ScanCache::kMagic.begin(), ScanCache::kMagic.end(), m_base))
        return ScanCacheError::invalidHeader;
    if (m_size < kDateAt)
        return ScanCacheError::truncated;
    if (u16(m_base + 4) != ScanCache::kVersion)
        return ScanCacheError::versionMismatch;
    if (m_size < kStringsAt)
        return ScanCacheError::truncated;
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
    if (header) {
        header->savedAt = field(m_base + kDateAt, kDateField);
        header->ttlHours = u16(m_base + kLifetimeAt);
        header->key = field(m_base + kKeyAt, kKeyField);
    }
    return tree;
}

std::optional<ScanCacheError> ScanCacheLoader::Decoder::readStrings()
{
    // Every entry takes at least its two length bytes: a count beyond that cannot be real.
    m_stringCount = u32(m_base + kStringCountAt);
    if (m_stringCount > (m_size - kStringsAt) / 2)
        return ScanCacheError::truncated;
    // Each entry's place depends on every length before it: one quick pass finds them all.
    m_stringAt.resize(m_stringCount);
    std::size_t at = kStringsAt;
    std::uint32_t found = 0;
    for (; found < m_stringCount; ++found) {
        if (m_size - at < 2)
            break;
        const std::size_t length = u16(m_base + at);
        if (m_size - at - 2 < length)
            break;
        m_stringAt[found] = static_cast<std::uint32_t>(at + 2);
        at += 2 + length;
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
    const std::size_t piece = std::max<std::size_t>(m_grain * ScanCache::kRecordSize * 32, 64);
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
    if (m_size - at < 4)
        return ScanCacheError::truncated;
    m_nodeCount = u32(m_base + at);
    at += 4;
    if (m_nodeCount > (m_size - at) / ScanCache::kRecordSize)
        return ScanCacheError::truncated;
    m_recordsAt = at;
    at += std::size_t(m_nodeCount) * ScanCache::kRecordSize;
    const std::uint32_t computed = checksum(at);
    if (m_size - at < 4)
        return ScanCacheError::truncated;
    if (u32(m_base + at) != computed)
        return ScanCacheError::crcMismatch;
    if (m_nodeCount == 0)
        return ScanCacheError::truncated;

    // The root's name is a display name (a volume label may hold "/"); every other name is one path component.
    std::atomic<bool> invalid{false};
    std::atomic<std::size_t> nameBytes{0};
    forEach(m_nodeCount, [&](std::size_t begin, std::size_t end) {
        std::size_t bytes = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t nameIdx = record(static_cast<std::uint32_t>(i)).nameIdx();
            if (nameIdx >= m_stringCount || (i > 0 && !m_childName[nameIdx])) {
                invalid.store(true, std::memory_order_relaxed);
                return;
            }
            if (i > 0)
                bytes += u16(m_base + m_stringAt[nameIdx] - 2);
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
    populate(m_start->block);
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
    populate(m_order->block);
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
    // By size, largest first; equal sizes in record order, which is the order the builder keeps them in. The cache
    // writes them so: most groups are only checked.
    const auto larger = [this](std::uint32_t x, std::uint32_t y) {
        const std::uint64_t sx = record(x).size();
        const std::uint64_t sy = record(y).size();
        return sx > sy || (sx == sy && x < y);
    };
    forEach(m_nodeCount, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::uint32_t* first = m_order->data + (*m_start)[p + 1];
            std::uint32_t* last = m_order->data + (*m_start)[p + 2];
            if (last - first < 2 || std::is_sorted(first, last, larger))
                continue;
            // Threads placed a wide folder's children out of record order: in record order (indices alone, a quick
            // sort) it is usually in size order too.
            std::sort(first, last);
            if (!std::is_sorted(first, last, larger))
                std::sort(first, last, larger);
        }
    });
}

FileTreePtr ScanCacheLoader::Decoder::layOut()
{
    const std::size_t count = 1 + m_order->size;
    const std::uint32_t* start = m_start->data;
    const std::uint32_t* order = m_order->data;
    auto tree = std::shared_ptr<FileTree>(new FileTree());
    tree->m_serial = FileTreeBuilder::newSerial();
    tree->m_rootPath = m_rootPath;

    // The string table, lengths and all, is the tree's names: one copy, each shared name once.
    const std::size_t nameBytes = m_stringsEnd - kStringsAt;
    if (nameBytes < kMappedBytes) {
        tree->m_names.take(std::string(reinterpret_cast<const char*>(m_base + kStringsAt), nameBytes));
    } else {
        Block names(nameBytes);
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        forEachPiece((nameBytes + kPiece - 1) / kPiece, [&](std::size_t begin, std::size_t end) {
            const std::size_t from = begin * kPiece;
            std::memcpy(names.data + from, m_base + kStringsAt + from, std::min(end * kPiece, nameBytes) - from);
        });
        tree->m_names.takeMapping(reinterpret_cast<const char*>(names.release()), nameBytes, nameBytes);
    }

    ScanPhases::mark("cache: names");
    Block block(FileTree::Nodes::kHeaderBytes + count * sizeof(FileNode));
    populate(block);
    ScanPhases::mark("cache: nodes mapped");
    const std::size_t mapped = block.mapped ? block.bytes : 0;
    tree->m_nodes.adopt(block.release(), count, mapped);
    tree->m_depthsZero = true;
    // Each node is made where its parent places it (the root here), so the nodes are written in one pass.
    const std::span<FileNode> nodes(tree->m_nodes.data, count);
    new (&nodes[0]) FileNode;

    // Breadth-first, a level at a time, as the builder lays trees out: each node of a level takes its record's
    // fields (the record's index waits in m_firstChild, then in m_fileCount), then places its children, in order,
    // as the next level.
    nodes[0].m_firstChild = 0;
    nodes[0].m_parent = FileNode::kNone;
    std::uint32_t levelFirst = 0;
    std::uint32_t levelLast = 1;
    for (;;) {
        forEach(levelLast - levelFirst, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = levelFirst + begin; i < levelFirst + end; ++i) {
                FileNode& n = nodes[i];
                const std::uint32_t source = n.m_firstChild;
                const Record r = record(source);
                const std::uint32_t name = m_stringAt[r.nameIdx()];
                n.m_index = static_cast<std::uint32_t>(i);
                n.m_size = r.size();
                n.m_nameOffset = static_cast<std::uint32_t>(name - kStringsAt);
                n.m_nameLength = u16(m_base + name - 2);
                n.m_isDirectory = source == 0 || r.isDirectory(); // the root is a folder, whatever its record says
                n.m_childCount = start[source + 2] - start[source + 1];
                n.m_fileCount = source;
            }
        });
        std::uint32_t next = levelLast;
        for (std::uint32_t i = levelFirst; i < levelLast; ++i) {
            nodes[i].m_firstChild = next;
            next += nodes[i].m_childCount;
        }
        forEach(levelLast - levelFirst, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = levelFirst + begin; i < levelFirst + end; ++i) {
                FileNode& n = nodes[i];
                const std::uint32_t source = n.m_fileCount;
                const Record r = record(source);
                const bool counted = source == 0 || r.isDirectory();
                n.m_fileCount = counted ? r.fileCount() : 0;
                n.m_directoryCount = counted ? r.directoryCount() : 0;
                const std::uint32_t* child = order + start[source + 1];
                for (std::uint32_t k = 0; k < n.m_childCount; ++k) {
                    FileNode* c = new (&nodes[n.m_firstChild + k]) FileNode;
                    c->m_firstChild = child[k];
                    c->m_parent = static_cast<std::uint32_t>(i);
                }
            }
        });
        if (next == levelLast)
            break;
        levelFirst = levelLast;
        levelLast = next;
    }
    m_start.reset();
    m_order.reset();
    tree->stampNodes();
    return tree;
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
    constexpr std::size_t kPiece = std::size_t{32} << 20;
    const auto populate = [mapping, size](std::size_t begin, std::size_t end) {
        const std::size_t from = begin * kPiece;
        platform::populateGradually(static_cast<std::byte*>(mapping) + from, std::min(end * kPiece, size) - from,
                                    platform::PageUse::read);
    };
    if (options.loop)
        options.loop->run((size + kPiece - 1) / kPiece, 1, populate);
    else
        populate(0, (size + kPiece - 1) / kPiece);
    auto result = decode({static_cast<const std::uint8_t*>(mapping), size}, rootPath, options, header);
    platform::unmapGradually(mapping, size);
    return result;
}

} // namespace vostrand
