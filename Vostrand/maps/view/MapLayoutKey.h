#pragma once

#include "Vostrand/filetree/FileTree.h"

#include <optional>

namespace vostrand {

// What shapes a map's layout, for MapLayoutGate: the root shown and the canvas size and, for the treemap, the
// selection and the system-folder setting (the sunburst leaves those two unset).
struct MapLayoutKey {
    FileNode::Id rootId = 0;
    double width = 0;
    double height = 0;
    std::optional<FileNode::Id> selectedId;
    bool hideSystem = false;

    friend bool operator==(const MapLayoutKey&, const MapLayoutKey&) = default;
};

} // namespace vostrand
