// libFuzzer target for the scan cache readers: the tree file decoder and the sidecar parser.
// Every input must end in a typed error or a tree that keeps the tree's promises; anything else aborts.
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/ScanCacheMeta.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <variant>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto decoded = ScanCache::decode(std::span<const std::uint8_t>(data, size), "/fuzz/root");
    if (const auto* tree = std::get_if<FileTreePtr>(&decoded)) {
        check(*tree != nullptr);
        checkTree(**tree);
        // What was read writes back and reads again to the same shape.
        ScanCacheMeta meta;
        meta.rootPath = "/fuzz/root";
        const auto again = ScanCache::decode(ScanCache::encode(**tree, meta), "/fuzz/root");
        check(std::holds_alternative<FileTreePtr>(again));
        check(std::get<FileTreePtr>(again)->nodeCount() == (*tree)->nodeCount());
    }
    (void)ScanCacheMeta::fromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
