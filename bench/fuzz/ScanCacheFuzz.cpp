// libFuzzer target for the scan cache readers: the tree file decoder, the parallel loader the window reopens with,
// and the sidecar parser. Every input must end in a typed error or a tree that keeps the tree's promises, and the
// loader, on one thread and on several with tiny slices, must give exactly what the decoder gives; anything else
// aborts. Each input is also tried with its checksum made right, so that mutations reach the checks behind it.
#include "Vostrand/filetree/ParallelLoop.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanCacheFormat.h"
#include "Vostrand/filetree/ScanCacheLoader.h"
#include "Vostrand/filetree/ScanCacheMeta.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

using namespace vostrand;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkTree(const FileTree& tree)
{
    check(tree.root().parent() == nullptr);
    for (const FileNode& node : tree.nodes()) {
        const FileNode* previous = nullptr;
        for (const FileNode& child : node.children()) {
            check(child.parent() == &node);
            check(node.isDirectory());
            check(ScanCache::isValidName(child.name()));
            check(child.depth() == 0);
            if (previous)
                check(previous->size() >= child.size());
            previous = &child;
        }
    }
    // Paths are built up the parent chain: this must end for every node.
    if (tree.nodeCount() > 0)
        check(!tree.nodes().back().path().empty());
}

// Node for node: the same names, sizes, counts, flags and places in the array.
void checkSameTree(const FileTree& a, const FileTree& b)
{
    check(a.nodeCount() == b.nodeCount());
    check(a.rootPath() == b.rootPath());
    const auto place = [](const FileTree& t, const FileNode* n) { return n ? n - t.nodes().data() : -1; };
    for (std::size_t i = 0; i < a.nodeCount(); ++i) {
        const FileNode& x = a.nodes()[i];
        const FileNode& y = b.nodes()[i];
        check(x.name() == y.name() && x.size() == y.size() && x.fileCount() == y.fileCount()
              && x.directoryCount() == y.directoryCount() && x.isDirectory() == y.isDirectory()
              && place(a, x.parent()) == place(b, y.parent()) && x.children().size() == y.children().size()
              && (x.children().empty() || place(a, x.children().data()) == place(b, y.children().data())));
    }
}

void checkFile(std::span<const std::uint8_t> bytes)
{
    const std::string rootPath = "/fuzz/root";
    ScanCache::Header plainHeader;
    const auto plain = ScanCache::decode(bytes, rootPath, &plainHeader);
    if (const auto* tree = std::get_if<FileTreePtr>(&plain)) {
        check(*tree != nullptr);
        checkTree(**tree);
        // What was read writes back and reads again to the same shape.
        ScanCacheMeta meta;
        meta.rootPath = rootPath;
        const auto again = ScanCache::decode(ScanCache::encode(**tree, meta), rootPath);
        check(std::holds_alternative<FileTreePtr>(again));
        check(std::get<FileTreePtr>(again)->nodeCount() == (*tree)->nodeCount());
    }

    static ParallelLoop loop(3);
    for (const ScanCacheLoader::Options& options :
         {ScanCacheLoader::Options{}, ScanCacheLoader::Options{.loop = &loop, .grain = 2}}) {
        ScanCache::Header loadedHeader;
        const auto loaded = ScanCacheLoader::decode(bytes, rootPath, options, &loadedHeader);
        if (const auto* error = std::get_if<ScanCacheError>(&plain)) {
            const auto* other = std::get_if<ScanCacheError>(&loaded);
            check(other && *other == *error);
            continue;
        }
        const auto* tree = std::get_if<FileTreePtr>(&loaded);
        check(tree && *tree);
        checkSameTree(*std::get<FileTreePtr>(plain), **tree);
        check(loadedHeader.savedAt == plainHeader.savedAt && loadedHeader.ttlHours == plainHeader.ttlHours
              && loadedHeader.key == plainHeader.key);
    }
}

// Where the checksum of a tree file lies, following the lengths the file itself gives; nothing when they run past
// its end. The fixed header comes first, then the string table and the records.
std::optional<std::size_t> checksumPosition(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t kRecordBytes = ScanCacheFormat::kRecordSize;
    const auto u16 = [&](std::size_t at) { return std::size_t(bytes[at]) | std::size_t(bytes[at + 1]) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::size_t at = ScanCacheFormat::kStringCountAt;
    if (bytes.size() < at + 4)
        return std::nullopt;
    const std::size_t strings = u32(at);
    at += 4;
    for (std::size_t i = 0; i < strings; ++i) {
        if (bytes.size() < at + 2)
            return std::nullopt;
        at += 2 + u16(at);
    }
    if (bytes.size() < at + 4)
        return std::nullopt;
    const std::size_t records = u32(at);
    at += 4;
    if (records > (bytes.size() - at) / kRecordBytes)
        return std::nullopt;
    at += records * kRecordBytes;
    if (bytes.size() < at + 4)
        return std::nullopt;
    return at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    checkFile(bytes);
    if (const auto at = checksumPosition(bytes)) {
        std::vector<std::uint8_t> mended(bytes.begin(), bytes.end());
        const std::uint32_t crc = ScanCache::crc32(std::span<const std::uint8_t>(mended).first(*at));
        for (int k = 0; k < 4; ++k)
            mended[*at + k] = static_cast<std::uint8_t>(crc >> (8 * k));
        if (!std::equal(mended.begin(), mended.end(), bytes.begin()))
            checkFile(mended);
    }
    (void)ScanCacheMeta::fromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
