#pragma once

#include "Vostrand/cleanup/finder/DuplicateFinder.h"
#include "Vostrand/cleanup/finder/DuplicateGroup.h"
#include "Vostrand/filetree/FileTreeBuilder.h"

#include <string>
#include <vector>

namespace cleanuptest {

// A finder whose searches the test drives by hand through the sinks it keeps.
struct FakeFinder final : vostrand::DuplicateFinder {
    std::vector<vostrand::DuplicateSink> sinks;
    std::vector<vostrand::FileNode::Id> roots;
    int cancels = 0;

    vostrand::DuplicateStream findDuplicates(vostrand::FileTreePtr, const vostrand::FileNode* root) override
    {
        auto [stream, sink] = vostrand::makeDuplicateStream();
        sinks.push_back(std::move(sink));
        roots.push_back(root ? root->id() : 0);
        return std::move(stream);
    }
    void cancel() override { ++cancels; }
};

// An in-memory tree "/virtual" with folders "one" and "two", each holding files a..e of 4096 bytes.
inline vostrand::FileTreePtr virtualTree()
{
    vostrand::FileTreeBuilder builder("/virtual", "virtual", 0);
    for (const char* folder : {"one", "two"}) {
        const auto dir = builder.addDirectory(vostrand::FileTreeBuilder::kRoot, folder, 0);
        for (const char* name : {"a", "b", "c", "d", "e"})
            builder.addFile(dir, name, 4096);
    }
    return std::move(builder).finish();
}

inline const vostrand::FileNode* nodeAt(const vostrand::FileTreePtr& tree, const std::string& relative)
{
    for (const vostrand::FileNode& node : tree->nodes()) {
        if (node.path() == tree->rootPath() + "/" + relative)
            return &node;
    }
    return nullptr;
}

// A group of these files of `tree` (paths relative to its root), with made-up identities.
inline vostrand::DuplicateGroup groupOf(const vostrand::FileTreePtr& tree, const std::string& id,
                                        const std::vector<std::string>& files, std::uint64_t size = 4096)
{
    vostrand::DuplicateGroup group;
    group.id = id;
    group.sizeBytes = size;
    group.tree = tree;
    std::uint64_t inode = 100;
    for (const std::string& file : files) {
        group.files.push_back(nodeAt(tree, file));
        group.identities.push_back({1, inode++});
    }
    return group;
}

} // namespace cleanuptest
