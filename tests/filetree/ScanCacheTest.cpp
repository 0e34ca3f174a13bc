/*
 * Checks the saved form of a scanned file tree down to its bytes: what the encoder writes, which
 * files the readers accept or refuse, how a path becomes a key, and the checksum. Trees come from
 * FileTreeBuilder, raw files from handMade. Nearly every file that is read passes through
 * decodeBoth, which runs the plain reader and the parallel loader on the same bytes and compares
 * the outcomes. The helper decoded wraps this for files that must load and returns null after a
 * failure, so tests check its result before using the tree.
 */
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanCacheLoader.h"
#include "filetree/TreeInvariants.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace vostrand;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2026-03-04T05:06:07.089Z
const ScanCacheMeta::TimePoint kSavedAt =
    ScanCacheMeta::TimePoint(std::chrono::milliseconds(1772600767089LL));

// The save time is fixed rather than read from a clock, so encoding one tree twice gives identical
// bytes and a file can be compared with one written by hand.
ScanCacheMeta metaFor(const std::string& rootPath, std::int64_t ttlHours = 24)
{
    ScanCacheMeta meta;
    meta.rootPath = rootPath;
    meta.scannedAt = kSavedAt;
    meta.ttlHours = ttlHours;
    return meta;
}

// The checksum written out bit by bit from its definition, to check the one the cache uses.
std::uint32_t referenceCrc32(const std::uint8_t* data, std::size_t size)
{
    // Starting from all ones and inverting at the end means an empty input gives 0xFFFFFFFF ^
    // 0xFFFFFFFF = 0, which the checksum test at the end of the file also expects of the cache.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Each step shifts one bit out to the right. When the bit shifted out is 1, 0u - 1u wraps
        // to all ones and the polynomial is mixed in; when it is 0, the mask is zero and only the
        // shift remains.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFF;
}

// Reads a little-endian value whatever the byte order of the machine. The bytes are widened to 32
// unsigned bits before the shift, because a plain byte would be promoted to a signed int and a top
// byte of 0x80 or more would not fit. The caller must make sure that four bytes exist at the
// offset.
std::uint32_t u32At(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
        | std::uint32_t(b[at + 3]) << 24;
}

// Overwrites four bytes in place, low byte first, and never grows the buffer. The value 0x7FFFFFFF
// is stored as FF FF FF 7F.
void putU32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Recomputes the trailing checksum after a deliberate edit, so the edit reaches the checks behind the checksum.
void reseal(Bytes& b)
{
    // The checksum covers everything before the last four bytes, so this works only on a file that
    // ends with its checksum. Bytes appended after it would be mistaken for the old checksum.
    putU32(b, b.size() - 4, referenceCrc32(b.data(), b.size() - 4));
}

// Appends a tree file by hand: strings as raw bytes, records as (parent, name, size, files, folders, flags).
struct RawRecord {
    // The parent is an index into the records and the name an index into the strings. Neither is
    // checked here, so a test can write indexes that point nowhere.
    std::uint32_t parent, name;
    std::uint64_t size;
    std::uint32_t files, folders;
    std::uint8_t flags;
};

// Builds a complete file independently of the encoder, with a correct checksum whatever the
// strings and records say. That is the point: a malformed table gets past the checksum and reaches
// the check under test. The header always carries the save time of metaFor, a lifetime of 24 hours
// and the key of "/r", so a comparison with encoded bytes needs the same values there.
Bytes handMade(const std::vector<std::string>& strings, const std::vector<RawRecord>& records)
{
    Bytes b = {'V', 'S', 'T', 'R', 1, 0};
    const std::string date = "2026-03-04T05:06:07.089Z";
    b.insert(b.end(), date.begin(), date.end());
    b.insert(b.end(), 8, 0);
    b.push_back(24);
    b.push_back(0);
    // The key is 16 characters, which brings the header to 4 + 2 + 24 + 8 + 2 + 16 = 56 bytes. The
    // string count therefore sits at offset 56 and the first string at 60, the offsets used by the
    // tests that edit bytes.
    const std::string key = ScanCache::cacheKey("/r");
    b.insert(b.end(), key.begin(), key.end());
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<std::uint32_t>(strings.size()));
    for (const std::string& s : strings) {
        // The length has two bytes, so 65535 is the longest string that can be written here. One
        // test uses exactly that length.
        b.push_back(static_cast<std::uint8_t>(s.size()));
        b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        b.insert(b.end(), s.begin(), s.end());
    }
    u32(static_cast<std::uint32_t>(records.size()));
    for (const RawRecord& r : records) {
        u32(r.parent);
        u32(r.name);
        // The 64-bit size goes out as two words, low word first, so with the four other words and
        // the flag byte a record takes 6 * 4 + 1 = 25 bytes.
        u32(static_cast<std::uint32_t>(r.size));
        u32(static_cast<std::uint32_t>(r.size >> 32));
        u32(r.files);
        u32(r.folders);
        b.push_back(r.flags);
    }
    // Must come last, since the checksum is taken over all the bytes appended so far.
    u32(referenceCrc32(b.data(), b.size()));
    return b;
}

// A small tree with one example of each thing the format has to keep: names used twice ("src",
// "main.cpp"), siblings of equal size, a nested folder, an empty folder, a file with bytes added
// after its creation, and a name that is not UTF-8. It has 10 nodes but only 8 distinct names.
FileTreePtr sampleTree()
{
    FileTreeBuilder b("/home/u/project", "project", 4096);
    const auto src = b.addDirectory(FileTreeBuilder::kRoot, "src", 4096);
    b.addFile(src, "main.cpp", 1200);
    b.addFile(src, "a", 10);
    b.addFile(src, "b", 10);
    const auto nested = b.addDirectory(src, "src", 4096);
    b.addFile(nested, "main.cpp", 77);
    const auto app = b.addFile(FileTreeBuilder::kRoot, "Tool.app", 4096);
    b.addBytes(app, 900000);
    b.addDirectory(FileTreeBuilder::kRoot, "empty", 4096);
    b.addFile(FileTreeBuilder::kRoot, std::string("caf\xe9 \xff.txt"), 5); // Latin-1 bytes: not UTF-8
    return std::move(b).finish();
}

// Node for node: the same names, sizes, counts, flags, depths and places in the arena.
void expectSameTree(const FileTree& a, const FileTree& b, const std::string& what)
{
    ASSERT_EQ(a.nodeCount(), b.nodeCount()) << what;
    EXPECT_EQ(a.rootPath(), b.rootPath()) << what;
    // Nodes of two trees live at different addresses, so pointers are turned into positions in
    // their own arena before they are compared. A null pointer, as for the root's parent, becomes
    // -1.
    const auto place = [](const FileTree& t, const FileNode* n) { return n ? n - t.nodes().data() : -1; };
    for (std::size_t i = 0; i < a.nodeCount(); ++i) {
        const FileNode& x = a.nodes()[i];
        const FileNode& y = b.nodes()[i];
        // The first child's position is compared only when there are children, because the data
        // pointer of an empty range need not point into the arena.
        const bool same = x.name() == y.name() && x.size() == y.size() && x.fileCount() == y.fileCount()
            && x.directoryCount() == y.directoryCount() && x.isDirectory() == y.isDirectory() && x.depth() == y.depth()
            && place(a, x.parent()) == place(b, y.parent()) && x.children().size() == y.children().size()
            && (x.children().empty() || place(a, x.children().data()) == place(b, y.children().data()));
        ASSERT_TRUE(same) << what << ": node " << i << " (" << x.path() << ") differs";
    }
}

// Every file a test reads goes through the plain reader and through the parallel loader, on one thread and on four
// with tiny slices (so that every section is split between threads; a node a slice splits every level of the
// layout, the root's aside), and all must agree.
ScanCache::Decoded decodeBoth(const Bytes& bytes, const std::string& rootPath)
{
    auto plain = ScanCache::decode(bytes, rootPath);
    // Static, so that the many calls share one set of threads instead of starting and stopping
    // them for each file.
    static ParallelLoop loop(4);
    const std::pair<const char*, ScanCacheLoader::Options> runs[] = {
        {"one thread", {}},
        {"four threads, two nodes a slice", {.loop = &loop, .grain = 2}},
        {"four threads, a node a slice", {.loop = &loop, .grain = 1}},
    };
    for (const auto& [what, options] : runs) {
        ScanCache::Header plainHeader, loadedHeader;
        // Decoded a second time only to fill the header, which is compared with the loader's
        // header when the file is accepted.
        ScanCache::decode(bytes, rootPath, &plainHeader);
        const auto loaded = ScanCacheLoader::decode(bytes, rootPath, options, &loadedHeader);
        // A refusal must be the same refusal in both readers. When several things are wrong with a
        // file, this also makes them agree on which check fails first.
        if (const auto* error = std::get_if<ScanCacheError>(&plain)) {
            EXPECT_TRUE(std::holds_alternative<ScanCacheError>(loaded)) << what;
            if (const auto* other = std::get_if<ScanCacheError>(&loaded)) {
                EXPECT_EQ(toString(*other), std::string(toString(*error))) << what;
            }
            continue;
        }
        // The fatal ASSERT macros of gtest need a function returning void, so failures here are
        // recorded with EXPECT and each access is guarded by get_if.
        EXPECT_TRUE(std::holds_alternative<FileTreePtr>(loaded)) << what;
        if (const auto* tree = std::get_if<FileTreePtr>(&loaded)) {
            expectSameTree(*std::get<FileTreePtr>(plain), **tree, what);
            EXPECT_EQ(loadedHeader.savedAt, plainHeader.savedAt);
            EXPECT_EQ(loadedHeader.ttlHours, plainHeader.ttlHours);
            EXPECT_EQ(loadedHeader.key, plainHeader.key);
        }
    }
    return plain;
}

// For files that must load. A refusal is recorded as a failure without ending the test, so the
// caller has to check for null before touching the tree.
FileTreePtr decoded(const Bytes& bytes, const std::string& rootPath = "/r")
{
    auto result = decodeBoth(bytes, rootPath);
    if (const auto* error = std::get_if<ScanCacheError>(&result)) {
        ADD_FAILURE() << "refused with " << toString(*error);
        return nullptr;
    }
    return std::get<FileTreePtr>(result);
}

} // namespace

// Pins each offset of the smallest file with a one-node tree: 60 bytes up to the end of the string
// count, 2 + 4 for the name "Data", 4 for the node count, 25 for the record and 4 for the
// checksum, 99 in all. A change to these offsets would make files already on disk unreadable under
// the same version number.
TEST(ScanCacheFormat, SingleRootIsNinetyNineBytesLaidOutFieldByField)
{
    FileTreeBuilder b("/Volumes/Data", "Data", 0);
    const auto tree = std::move(b).finish();
    const Bytes file = ScanCache::encode(*tree, metaFor("/Volumes/Data", 24));

    ASSERT_EQ(file.size(), 99u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "VSTR");
    EXPECT_EQ(file[4], 1);
    EXPECT_EQ(file[5], 0);
    EXPECT_EQ(std::string(file.begin() + 6, file.begin() + 30), "2026-03-04T05:06:07.089Z");
    EXPECT_EQ(Bytes(file.begin() + 30, file.begin() + 38), Bytes(8, 0));
    EXPECT_EQ(file[38], 24);
    EXPECT_EQ(file[39], 0);
    EXPECT_EQ(std::string(file.begin() + 40, file.begin() + 56), ScanCache::cacheKey("/Volumes/Data"));
    EXPECT_EQ(u32At(file, 56), 1u);                                    // string count
    EXPECT_EQ(file[60], 4);                                            // length, low byte first
    EXPECT_EQ(file[61], 0);
    EXPECT_EQ(std::string(file.begin() + 62, file.begin() + 66), "Data");
    EXPECT_EQ(u32At(file, 66), 1u);                                    // node count
    EXPECT_EQ(u32At(file, 70), 0xFFFFFFFFu);                           // parent index of the root
    EXPECT_EQ(u32At(file, 74), 0u);                                    // name index
    EXPECT_EQ(Bytes(file.begin() + 78, file.begin() + 94), Bytes(16, 0)); // size and both counts
    EXPECT_EQ(file[94], 1);                                            // directory flag
    EXPECT_EQ(u32At(file, 95), referenceCrc32(file.data(), 95));
}

// Compares the encoder with bytes that did not come from it, which a round trip alone cannot do,
// as a mistake shared by writer and reader would cancel out. The sizes are totals: folder "a"
// holds 10 + 0x1'0000'0005 + 3 = 0x1'0000'0012, and the root adds the 1 of its own file "x" to
// reach 0x1'0000'0013. That total needs both size words.
TEST(ScanCacheFormat, MatchesAHandWrittenFileByteForByte)
{
    FileTreeBuilder b("/r", "r", 0);
    const auto a = b.addDirectory(FileTreeBuilder::kRoot, "a", 10);
    b.addFile(a, "x", 0x1'0000'0005ULL);
    b.addFile(a, "a", 3);
    b.addFile(FileTreeBuilder::kRoot, "x", 1);
    const auto tree = std::move(b).finish();

    // Pre-order, names deduplicated in order of first appearance, sizes split into low and high words.
    const Bytes expected = handMade({"r", "a", "x"}, {
                                                         {0xFFFFFFFF, 0, 0x1'0000'0013ULL, 3, 1, 1},
                                                         {0, 1, 0x1'0000'0012ULL, 2, 0, 1},
                                                         {1, 2, 0x1'0000'0005ULL, 0, 0, 0},
                                                         {1, 1, 3, 0, 0, 0},
                                                         {0, 2, 1, 0, 0, 0},
                                                     });
    EXPECT_EQ(ScanCache::encode(*tree, metaFor("/r")), expected);
}

// The lifetime has only 16 bits in the file, so values outside 0 to 65535 must be brought to the
// nearer end. Plain truncation would turn 100000 into 34464 and -5 into 65531.
TEST(ScanCacheFormat, ClampsTheLifetimeInTheHeader)
{
    FileTreeBuilder b("/r", "r", 0);
    const auto tree = std::move(b).finish();
    struct Case {
        std::int64_t ttl;
        std::uint16_t stored;
    };
    for (const Case c : {Case{100000, 65535}, Case{65535, 65535}, Case{24, 24}, Case{-5, 0}}) {
        const Bytes file = ScanCache::encode(*tree, metaFor("/r", c.ttl));
        EXPECT_EQ(file[38] | file[39] << 8, c.stored) << c.ttl;
    }
}

TEST(ScanCacheFormat, RoundTripsNamesSizesCountsFlagsOrderAndPaths)
{
    const auto original = sampleTree();
    const Bytes file = ScanCache::encode(*original, metaFor("/home/u/project"));
    // Decoded under another root path than it was saved for. The file stores only names and
    // parents, so paths are rebuilt from the root path given to the reader, and the reader does
    // not refuse a file for holding another path's key.
    const auto copy = decoded(file, "/mnt/elsewhere");
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->nodeCount(), original->nodeCount());
    EXPECT_EQ(copy->rootPath(), "/mnt/elsewhere");
    for (std::size_t i = 0; i < original->nodeCount(); ++i) {
        const FileNode& a = original->nodes()[i];
        const FileNode& b = copy->nodes()[i];
        EXPECT_EQ(b.name(), a.name());
        EXPECT_EQ(b.size(), a.size());
        EXPECT_EQ(b.fileCount(), a.fileCount());
        EXPECT_EQ(b.directoryCount(), a.directoryCount());
        EXPECT_EQ(b.isDirectory(), a.isDirectory());
        // A record has no field for the depth, and a decoded tree reports 0 for each node,
        // whatever depth the original had.
        EXPECT_EQ(b.depth(), 0);
        // The two trees have different roots, so only the part of each path after the root is
        // compared.
        EXPECT_EQ(b.path().substr(std::strlen("/mnt/elsewhere")), a.path().substr(std::strlen("/home/u/project")));
        EXPECT_EQ(b.parent() == nullptr, a.parent() == nullptr);
    }
    EXPECT_EQ(childNames(copy->root()), childNames(original->root()));
    // The identity of a node is not stored either: the copy's root is a new node with its own id.
    EXPECT_NE(copy->root().id(), original->root().id());
    expectTreeInvariants(*copy);
}

// The reader finds the checksum from the counts in the file, not from the end of the buffer.
// Otherwise the five added bytes would shift it and the file would be refused.
TEST(ScanCacheFormat, ExtraBytesAfterTheChecksumAreIgnored)
{
    Bytes file = ScanCache::encode(*sampleTree(), metaFor("/r"));
    file.insert(file.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(decoded(file));
}

// A function that called itself once per level would need 200000 nested calls and could exhaust
// the stack. The totals follow from the chain: 200000 folders of 1 byte plus a leaf of 7 give
// 200007 bytes, and the root and the leaf bring the count to 200002 nodes.
TEST(ScanCacheFormat, ADeepChainRoundTripsWithoutRecursion)
{
    FileTreeBuilder b("/r", "r", 0);
    FileTreeBuilder::Ref at = FileTreeBuilder::kRoot;
    for (int i = 0; i < 200000; ++i)
        at = b.addDirectory(at, "d", 1);
    b.addFile(at, "leaf", 7);
    const auto tree = std::move(b).finish();
    const auto copy = decoded(ScanCache::encode(*tree, metaFor("/r")));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->nodeCount(), 200002u);
    EXPECT_EQ(copy->root().size(), 200007u);
    EXPECT_EQ(copy->root().directoryCount(), 200000);
}

// A save writes as it encodes: no chunk near the file's size is ever held, and a failed write ends the handing over.
TEST(ScanCacheFormat, IsHandedOverInBoundedChunksAndStopsAtARefusal)
{
    FileTreeBuilder b("/r", "r", 0);
    for (int d = 0; d < 300; ++d) {
        const auto folder = b.addDirectory(FileTreeBuilder::kRoot, "folder-" + std::to_string(d), 1);
        // The file names are all distinct, so deduplication cannot shrink the string table. The
        // 120301 records alone take 3007525 bytes, and the names push the file above 4 MiB.
        for (int f = 0; f < 400; ++f)
            b.addFile(folder, "file-" + std::to_string(d) + "-" + std::to_string(f), 1 + f);
    }
    const auto tree = std::move(b).finish();
    const Bytes whole = ScanCache::encode(*tree, metaFor("/r"));
    ASSERT_GT(whole.size(), std::size_t{4} << 20);

    std::vector<Bytes> chunks;
    EXPECT_TRUE(ScanCache::encode(*tree, metaFor("/r"), [&](std::span<const std::uint8_t> chunk) {
        // The chunk is copied because it is only a view of the encoder's bytes, and the test needs
        // them after the callback has returned.
        chunks.emplace_back(chunk.begin(), chunk.end());
        return true;
    }));
    Bytes joined;
    for (const Bytes& chunk : chunks) {
        EXPECT_LE(chunk.size(), std::size_t{1} << 21);
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_GE(chunks.size(), 4u);
    EXPECT_EQ(joined, whole);
    EXPECT_TRUE(decoded(joined));

    int offered = 0;
    // The callback accepts the first chunk and refuses the second. The count must stay at 2: a
    // third offer would mean that writing went on after a failure.
    EXPECT_FALSE(ScanCache::encode(*tree, metaFor("/r"), [&](std::span<const std::uint8_t>) { return ++offered < 2; }));
    EXPECT_EQ(offered, 2);
}

// Fixes the order of the checks as well as their results. A wrong magic or version is reported
// although the edit also spoils the checksum, and counts that do not fit the file are reported as
// truncation before the checksum is looked at. Names are judged behind the checksum, so those
// cases use handMade, which seals the file correctly.
TEST(ScanCacheFormat, RefusesDamagedFilesWithTheFirstFailingCheck)
{
    const Bytes good = ScanCache::encode(*sampleTree(), metaFor("/r"));
    const std::size_t stringsAt = 60;
    // Counted back from the end, since the string table has no fixed length: 4 bytes of checksum,
    // 25 for each record, then the 4 bytes of the count itself.
    const std::size_t nodeCountAt = good.size() - 4 - 25 * sampleTree()->nodeCount() - 4;
    const std::size_t firstRecordAt = nodeCountAt + 4;

    // The bytes are made by a function when the case runs. The lambdas hold a reference to the
    // good file, so they must not outlive this test.
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        ScanCacheError error;
    };
    const std::vector<Case> cases = {
        {"empty file", [] { return Bytes{}; }, ScanCacheError::truncated},
        {"three bytes", [&] { return Bytes(good.begin(), good.begin() + 3); }, ScanCacheError::truncated},
        {"wrong magic", [&] { Bytes b = good; b[0] = 'X'; return b; }, ScanCacheError::invalidHeader},
        {"one flipped bit in the magic", [&] { Bytes b = good; b[2] ^= 0x10; return b; },
         ScanCacheError::invalidHeader},
        {"version 2", [&] { Bytes b = good; b[4] = 2; return b; }, ScanCacheError::versionMismatch},
        {"version 256", [&] { Bytes b = good; b[5] = 1; return b; }, ScanCacheError::versionMismatch},
        {"cut inside the header", [&] { return Bytes(good.begin(), good.begin() + 40); }, ScanCacheError::truncated},
        {"cut inside the string table", [&] { return Bytes(good.begin(), good.begin() + stringsAt + 7); },
         ScanCacheError::truncated},
        {"cut inside the records", [&] { return Bytes(good.begin(), good.begin() + firstRecordAt + 30); },
         ScanCacheError::truncated},
        {"checksum missing", [&] { return Bytes(good.begin(), good.end() - 4); }, ScanCacheError::truncated},
        {"one flipped bit in a record's size", [&] { Bytes b = good; b[firstRecordAt + 25 + 9] ^= 0x04; return b; },
         ScanCacheError::crcMismatch},
        {"one flipped bit in a name", [&] { Bytes b = good; b[stringsAt + 6] ^= 0x01; return b; },
         ScanCacheError::crcMismatch},
        {"one flipped bit in the checksum", [&] { Bytes b = good; b.back() ^= 0x80; return b; },
         ScanCacheError::crcMismatch},
        {"absurd string count", [&] { Bytes b = good; putU32(b, 56, 0xFFFFFFF0); return b; },
         ScanCacheError::truncated},
        {"absurd node count", [&] { Bytes b = good; putU32(b, nodeCountAt, 0x7FFFFFFF); reseal(b); return b; },
         ScanCacheError::truncated},
        {"no records, correct checksum", [] { return handMade({"r"}, {}); }, ScanCacheError::truncated},
        {"name index out of range", [] { return handMade({"r"}, {{0xFFFFFFFF, 0, 0, 0, 0, 1}, {0, 1, 5, 0, 0, 0}}); },
         ScanCacheError::stringTableInvalid},
        {"name index out of range in an unattached record",
         [] { return handMade({"r"}, {{0xFFFFFFFF, 0, 0, 0, 0, 1}, {77, 9, 5, 0, 0, 0}}); },
         ScanCacheError::stringTableInvalid},
    };
    // The edits that hit a name or a size leave the structure readable. Offset 60 + 6 is the fifth
    // letter of "project", and 25 + 9 past the first record is the second byte of the second
    // record's size, so only the checksum can notice them.
    for (const Case& c : cases) {
        const auto result = decodeBoth(c.make(), "/r");
        ASSERT_TRUE(std::holds_alternative<ScanCacheError>(result)) << c.what;
        EXPECT_EQ(toString(std::get<ScanCacheError>(result)), std::string(toString(c.error))) << c.what;
    }
}

TEST(ScanCacheFormat, RefusesNamesThatCannotBeFileNames)
{
    // Names with a zero byte are built with an explicit length, because a string made from a plain
    // literal would stop at the zero. Accepting any of these names would let a decoded path point
    // somewhere other than one level below its folder.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/"), std::string("a\0b", 3), std::string("\0", 1)}) {
        const Bytes file = handMade({"r", name}, {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}});
        const auto result = decodeBoth(file, "/r");
        ASSERT_TRUE(std::holds_alternative<ScanCacheError>(result)) << name;
        EXPECT_EQ(std::get<ScanCacheError>(result), ScanCacheError::stringTableInvalid) << name;
    }
    // Names are bytes: anything else a Linux file name may hold is kept exactly.
    const std::string latin1("caf\xe9\xff", 5);
    const auto tree = decoded(handMade({"r", latin1, "...", " "}, {{0xFFFFFFFF, 0, 3, 3, 0, 1},
                                                                   {0, 1, 1, 0, 0, 0},
                                                                   {0, 2, 1, 0, 0, 0},
                                                                   {0, 3, 1, 0, 0, 0}}));
    ASSERT_TRUE(tree);
    EXPECT_EQ(childNames(tree->root()), (std::vector<std::string>{latin1, "...", " "}));
}

// A Linux path component has at most 255 bytes, so 255 must load and 256 must not. The second
// length, 65535, is the largest the two-byte field can hold.
TEST(ScanCacheFormat, RefusesChildNamesLongerThanAPathComponent)
{
    // One long name that every record names: a file of a few megabytes must not make the reader ask for gigabytes.
    const std::string longest(255, 'n');
    for (const std::string& name : {std::string(256, 'n'), std::string(65'535, 'n')}) {
        std::vector<RawRecord> records{{0xFFFFFFFF, 0, 1, 1, 0, 1}};
        // Record 0 is the root, so this adds 19999 children that all use string 1. A copy of a
        // 65535-byte name for each of them would come to about 1.3 GB.
        records.resize(20'000, RawRecord{0, 1, 1, 0, 0, 0});
        const auto result = decodeBoth(handMade({"r", name}, records), "/r");
        ASSERT_TRUE(std::holds_alternative<ScanCacheError>(result)) << name.size();
        EXPECT_EQ(std::get<ScanCacheError>(result), ScanCacheError::stringTableInvalid) << name.size();
    }
    const auto tree = decoded(handMade({"r", longest}, {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}}));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->root().children()[0].name(), longest);
}

TEST(ScanCacheFormat, TheRootsDisplayNameMayHoldASlashButNoChildNameMay)
{
    // A volume label such as "Backup 1/2" names the root of a scan of "/"; it is never a path component.
    const auto tree = decoded(handMade({"Backup 1/2", "f"}, {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}}));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->root().name(), "Backup 1/2");

    // Root and child share string 0 here. The same string is fine for the root and refused for the
    // child, so the check has to look at the record using a name and not only at the string table.
    const Bytes shared = handMade({"a/b"}, {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 0, 1, 0, 0, 0}});
    const auto result = decodeBoth(shared, "/r");
    ASSERT_TRUE(std::holds_alternative<ScanCacheError>(result));
    EXPECT_EQ(std::get<ScanCacheError>(result), ScanCacheError::stringTableInvalid);
}

// Record 0 is the root whatever parent it names. Any later record is attached only if its parent
// index is smaller than its own and belongs to an attached folder; otherwise it is dropped, and so
// is what hangs below it, while the file still loads. Looking only at earlier records is what
// rules out cycles: of two records naming each other, 2 names the later 3 and is dropped, and 3
// then has a dropped parent.
TEST(ScanCacheFormat, AttachesARecordOnlyBelowAnEarlierFolder)
{
    struct Case {
        const char* what;
        std::vector<RawRecord> records;
        std::vector<std::string> rootChildren;
        // Counts the attached nodes with the root, not the records in the file.
        std::size_t nodes;
    };
    // Strings: 0 "r", 1 "a", 2 "b", 3 "c".
    const std::vector<Case> cases = {
        {"a second root is read but not attached",
         {{0xFFFFFFFF, 0, 2, 2, 0, 1}, {0, 1, 1, 0, 0, 0}, {0xFFFFFFFF, 2, 1, 0, 0, 0}},
         {"a"},
         2},
        {"a parent index past the end",
         {{0xFFFFFFFF, 0, 2, 2, 0, 1}, {0, 1, 1, 0, 0, 0}, {9, 2, 1, 0, 0, 0}},
         {"a"},
         2},
        {"the root naming its own child as parent stays the root",
         {{1, 0, 1, 1, 1, 1}, {0, 1, 1, 1, 0, 1}, {1, 2, 1, 0, 0, 0}},
         {"a"},
         3},
        {"the root naming itself as parent",
         {{0, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}},
         {"a"},
         2},
        {"a record naming itself as parent",
         {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}, {2, 2, 1, 0, 0, 1}},
         {"a"},
         2},
        {"two records naming each other (a cycle) and everything below them",
         {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}, {3, 2, 1, 0, 0, 1}, {2, 3, 1, 0, 0, 1},
          {3, 1, 1, 0, 0, 0}},
         {"a"},
         2},
        {"a record below a file",
         {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}, {1, 2, 1, 0, 0, 0}},
         {"a"},
         2},
        {"records below a dropped record",
         {{0xFFFFFFFF, 0, 1, 1, 0, 1}, {0, 1, 1, 0, 0, 0}, {2, 2, 1, 0, 0, 1}, {2, 3, 1, 0, 0, 0}},
         {"a"},
         2},
        {"a root flagged as a file holds nothing", {{0xFFFFFFFF, 0, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}}, {}, 1},
    };
    for (const Case& c : cases) {
        const auto tree = decoded(handMade({"r", "a", "b", "c"}, c.records));
        ASSERT_TRUE(tree) << c.what;
        EXPECT_EQ(tree->nodeCount(), c.nodes) << c.what;
        EXPECT_EQ(childNames(tree->root()), c.rootChildren) << c.what;
        EXPECT_EQ(tree->root().parent(), nullptr) << c.what;
    }
}

namespace {

// A tree of names a file system allows and a reader might trip over: bytes that are not UTF-8, control characters,
// spaces, dots, backslashes, quotes, the longest name, one-byte names; many names shared; many equal sizes; wide and
// deep folders.
FileTreePtr hostileTree()
{
    const std::vector<std::string> names = {
        std::string("caf\xe9 \xff\xfe"), "line\nbreak", "tab\there", " ", "  lead", "trail ", "...", ".hidden", "-",
        "back\\slash", "quote\"'", "\x1b[31mred", std::string(255, 'n'), "x", "\xe2\x80\xae" "evil.txt",
        "\xf0\x9f\x93\x81 emoji", "%s%n", "*?[", "CON", std::string("\x01\x02\x7f", 3)};
    // A fixed seed gives the same tree on each call and each run, so a failure can be repeated and
    // one test can call this function more than once.
    std::mt19937 random(42);
    FileTreeBuilder b("/r", "root \xff/label", 0);
    std::vector<FileTreeBuilder::Ref> folders{FileTreeBuilder::kRoot};
    for (int i = 0; i < 6000; ++i) {
        const FileTreeBuilder::Ref parent = folders[random() % folders.size()];
        std::string name = names[random() % names.size()];
        // Two names in three get a number from 0 to 49, which gives many distinct names while
        // others still repeat. The limit of 250 leaves the 255-byte name alone, as two more digits
        // would make it too long for the reader.
        if (i % 3 && name.size() < 250)
            name += std::to_string(i % 50);
        // About a quarter of the entries have exactly 4096 bytes, so many siblings tie on size and
        // the order among equals is put to the test.
        const std::uint64_t size = (random() % 4 == 0) ? 4096 : random() % 100000;
        if (random() % 5 == 0)
            folders.push_back(b.addDirectory(parent, name, size));
        else
            b.addFile(parent, name, size);
    }
    return std::move(b).finish();
}

} // namespace

TEST(ScanCacheLoader, AgreesWithThePlainReaderOnATreeOfHostileNames)
{
    const auto original = hostileTree();
    const Bytes file = ScanCache::encode(*original, metaFor("/r"));
    const auto copy = decoded(file, "/r");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->nodeCount(), original->nodeCount());
    EXPECT_EQ(copy->root().name(), "root \xff/label");
    expectTreeInvariants(*copy);
}

TEST(ScanCacheLoader, AgreesWithThePlainReaderOnRecordsInAnyOrder)
{
    // A file the cache never writes but a reader must take: siblings out of size order and interleaved with other
    // folders' records, equal sizes, and records that attach nowhere mixed in.
    std::mt19937 random(7);
    std::vector<RawRecord> records{{0xFFFFFFFF, 0, 1000, 0, 0, 1}};
    std::vector<std::uint32_t> folders{0};
    for (std::uint32_t i = 1; i < 3000; ++i) {
        const bool folder = random() % 4 == 0;
        // Parents are picked among earlier folder records, including those that were themselves
        // left unattached, so whole branches can drop out and not just single records.
        std::uint32_t parent = folders[random() % folders.size()];
        if (random() % 50 == 0)
            parent = random() % 2 ? i + 5 : 0xFFFFFFFF; // later, or none
        // For some files the flag byte is 0xFE, with the lowest bit clear and the others set. The
        // readers must agree on such a byte too, although the encoder test shows only 1 for a
        // folder and 0 for a file.
        records.push_back({parent, 1 + static_cast<std::uint32_t>(random() % 3), random() % 8, 1, 1,
                           static_cast<std::uint8_t>(folder ? 1 : (random() % 7 == 0 ? 0xFE : 0))});
        if (folder)
            folders.push_back(i);
    }
    const auto tree = decoded(handMade({"r", "a", "b", "c"}, records));
    ASSERT_TRUE(tree);
    // Shows that the random mix did contain records that attach nowhere, so the comparison covered
    // dropping them.
    EXPECT_LT(tree->nodeCount(), records.size());
}

TEST(ScanCacheLoader, LoadsAFileByMappingItAndRefusesWhatIsNotOne)
{
    testsupport::TempTree dir;
    const std::string path = dir.path("tree.cache");
    const Bytes file = ScanCache::encode(*hostileTree(), metaFor("/r"));
    {
        // The inner block closes the stream, so the bytes are written out before the loader opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    ParallelLoop loop(3);
    ScanCache::Header header;
    const auto loaded = ScanCacheLoader::loadFile(path, "/r", {.loop = &loop, .grain = 16}, &header);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(std::holds_alternative<FileTreePtr>(*loaded));
    expectSameTree(*std::get<FileTreePtr>(ScanCache::decode(file, "/r")), *std::get<FileTreePtr>(*loaded), "mapped");
    EXPECT_EQ(header.key, ScanCache::cacheKey("/r"));

    // The result has two levels. No value means that there was no file to read: the path is
    // missing, is a folder, or exceeds the size limit, here one byte too small. A value holding an
    // error means that the file was opened and its content refused, as with the empty file below.
    EXPECT_FALSE(ScanCacheLoader::loadFile(dir.path("missing.cache"), "/r", {}));
    EXPECT_FALSE(ScanCacheLoader::loadFile(dir.root(), "/r", {}));
    EXPECT_FALSE(ScanCacheLoader::loadFile(path, "/r", {}, nullptr, file.size() - 1));
    const std::string empty = dir.path("empty.cache");
    std::ofstream(empty).close();
    const auto none = ScanCacheLoader::loadFile(empty, "/r", {});
    ASSERT_TRUE(none);
    ASSERT_TRUE(std::holds_alternative<ScanCacheError>(*none));
    EXPECT_EQ(std::get<ScanCacheError>(*none), ScanCacheError::truncated);
}

TEST(ScanCacheKey, StandardizesThePathBeforeHashing)
{
    // A literal key rather than a computed one: if the hash or its text form changed, caches saved
    // earlier would no longer be found under their keys.
    EXPECT_EQ(ScanCache::cacheKey("/"), "8a5edab282632443");
    struct Case {
        const char* path;
        const char* standardized;
    };
    // Dots, doubled slashes and trailing slashes are resolved from the text of the path, and ".."
    // at the root stays there: "/a/b/../../.." climbs three levels from a depth of two and still
    // gives "/".
    const Case cases[] = {
        {"/", "/"},          {"/a/b/", "/a/b"},     {"/a/b", "/a/b"},     {"/a/./b", "/a/b"},
        {"/a/c/../b", "/a/b"}, {"//a//b//", "/a/b"}, {"/..", "/"},         {"/a/..", "/"},
        {"/a/b/../../..", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanCache::standardizedPath(c.path), c.standardized) << c.path;
        EXPECT_EQ(ScanCache::cacheKey(c.path), ScanCache::cacheKey(c.standardized)) << c.path;
    }
    // Case is kept, as two paths that differ only in case are different folders on a
    // case-sensitive file system.
    EXPECT_NE(ScanCache::cacheKey("/a/b"), ScanCache::cacheKey("/a/B"));
    EXPECT_EQ(ScanCache::cacheKey("/a").size(), 16u);
}

// The CRC of the digits 1 to 9 is the customary check value for this checksum, so this ties the
// cache's function to the standard and not just to the bitwise version above.
TEST(ScanCacheChecksum, IsZlibsCrc32)
{
    EXPECT_EQ(ScanCache::crc32({}), 0u);
    const std::string check = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(ScanCache::crc32(bytes), 0xCBF43926u);
}
