#pragma once

#include "Vostrand/maps/MapRect.h"
#include "Vostrand/filetree/FileTree.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vostrand {

// One drawn tile of the treemap. The treemap view paints, labels and hit-tests from the same list of these.
struct TileRect {
    // Fresh on every layout run (newMapItemId): tiles of two runs never share ids.
    FileNode::Id id = 0;
    // In the coordinate space of the rectangle given to the layout.
    MapRect rect;
    // The node the tile stands for; for the "Other" tile a fresh id that matches no node.
    FileNode::Id nodeID = 0;
    // The node whose children this tile's level lays out; none for the children of the root.
    std::optional<FileNode::Id> parentNodeID;
    // 0 for the root's children, 1 for theirs, and so on.
    std::int64_t depth = 0;
    // Position of the enclosing top-level tile among the root's items; picks the branch colour.
    std::int64_t topLevelIndex = 0;
    // Drawn without children: a file, an empty or unexpanded folder, or the "Other" tile.
    bool isLeaf = true;
    bool isGroupedOther = false;
    // A protected child of the "/" root (only when such children are shown).
    bool isSystemCritical = false;
    // "Other" tile only: its caption, the total size and the number of the folded children.
    std::optional<std::string> groupedName;
    std::optional<std::uint64_t> groupedSize;
    std::optional<std::int64_t> groupedCount;

    friend bool operator==(const TileRect&, const TileRect&) = default;
};

} // namespace vostrand
