#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every invariant a handed-out tree promises, checked on every node: parent links, size order, counts, and a folder
// at least as large as its children together.
inline void expectTreeInvariants(const vostrand::FileTree& tree)
{
    EXPECT_EQ(tree.root().parent(), nullptr);
    std::uint32_t index = 0;
    for (const vostrand::FileNode& n : tree.nodes()) {
        // A node reaches its tree through its own place in the array.
        EXPECT_EQ(&n.tree(), &tree);
        EXPECT_EQ(n.index(), index++);
        EXPECT_EQ(tree.node(n.id()), &n);
        std::uint64_t size = 0;
        std::int64_t files = 0;
        std::int64_t dirs = 0;
        const vostrand::FileNode* previous = nullptr;
        for (const vostrand::FileNode& c : n.children()) {
            EXPECT_EQ(c.parent(), &n);
            if (previous) {
                EXPECT_GE(previous->size(), c.size()) << "children out of order under " << n.path();
            }
            previous = &c;
            size += c.size();
            files += c.fileCount() + (c.isDirectory() ? 0 : 1);
            dirs += c.directoryCount() + (c.isDirectory() ? 1 : 0);
        }
        EXPECT_GE(n.size(), size) << n.path();
        EXPECT_EQ(n.fileCount(), files) << n.path();
        EXPECT_EQ(n.directoryCount(), dirs) << n.path();
        if (!n.isDirectory()) {
            EXPECT_TRUE(n.children().empty()) << n.path();
        }
    }
}

// The names of a node's children, in their order.
inline std::vector<std::string> childNames(const vostrand::FileNode& node)
{
    std::vector<std::string> names;
    for (const vostrand::FileNode& c : node.children())
        names.emplace_back(c.name());
    return names;
}
