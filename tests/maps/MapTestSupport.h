#pragma once

#include "Vostrand/maps/MapRect.h"
#include "Vostrand/filetree/FileTree.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace maptest {

// Layout results are compared with a small tolerance (they are sums and quotients of doubles); orders exactly.
inline constexpr double kTolerance = 1e-9;

inline void expectRectNear(const vostrand::MapRect& actual, const vostrand::MapRect& expected,
                           const std::string& what = {})
{
    EXPECT_NEAR(actual.x, expected.x, kTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kTolerance) << what;
    EXPECT_NEAR(actual.width, expected.width, kTolerance) << what;
    EXPECT_NEAR(actual.height, expected.height, kTolerance) << what;
}

// The name of the node an id stands for in `tree`, or "<none>" for an id of no node (the "Other" tile).
inline std::string nameOf(const vostrand::FileTree& tree, vostrand::FileNode::Id id)
{
    const vostrand::FileNode* node = tree.node(id);
    return node ? std::string(node->name()) : std::string("<none>");
}

// The node reached from the root by following child names.
inline const vostrand::FileNode& at(const vostrand::FileTree& tree, const std::vector<std::string>& names)
{
    const vostrand::FileNode* node = &tree.root();
    for (const std::string& name : names) {
        const vostrand::FileNode* next = nullptr;
        for (const vostrand::FileNode& child : node->children()) {
            if (child.name() == name)
                next = &child;
        }
        if (!next)
            throw std::runtime_error("no child " + name);
        node = next;
    }
    return *node;
}

// "f" and 3 make "f3". (Appending sidesteps a false -Wrestrict of GCC 12 on "literal" + std::string.)
inline std::string numbered(std::string prefix, long number)
{
    prefix += std::to_string(number);
    return prefix;
}

} // namespace maptest
