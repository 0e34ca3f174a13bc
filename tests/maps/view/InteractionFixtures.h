#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "maps/MapTestSupport.h"
#include "Vostrand/scanning/NodeRef.h"

#include <string>
#include <vector>

namespace interactiontest {

// /scan with a/b/c/deep.txt, file.txt and the empty folder "empty".
inline vostrand::FileTreePtr scanTree(const std::string& rootPath = "/scan")
{
    vostrand::FileTreeBuilder builder(rootPath, "scan", 0);
    const auto a = builder.addDirectory(vostrand::FileTreeBuilder::kRoot, "a", 0);
    const auto b = builder.addDirectory(a, "b", 0);
    const auto c = builder.addDirectory(b, "c", 0);
    builder.addFile(c, "deep.txt", 400);
    builder.addFile(vostrand::FileTreeBuilder::kRoot, "file.txt", 300);
    builder.addDirectory(vostrand::FileTreeBuilder::kRoot, "empty", 0);
    return std::move(builder).finish();
}

// The node reached from the root by child names.
inline vostrand::NodeRef nodeAt(const vostrand::FileTreePtr& tree, const std::vector<std::string>& names)
{
    return vostrand::NodeRef(tree, &maptest::at(*tree, names));
}

} // namespace interactiontest
