#pragma once

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/MapRect.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/TileRect.h"
#include "Vostrand/filetree/FileTree.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

// The squarified treemap: a scan root and a rectangle in, a flat pre-order list of nested tiles out.
//
// Each level drops its empty children, folds the tail of a crowded level into one "Other" tile, and cuts rows along
// the shorter side of the free space so tiles stay close to square. Nesting stops at `maxDepth` except along the
// selected path. A level never holds more than 40 tiles and tiles under 1 point are dropped with their subtrees, so
// the work follows what is drawn, not the size of the tree below it.
//
// Pure functions over an immutable tree: callable from any thread, several at once.
namespace vostrand::TreemapLayout {

inline constexpr int kDefaultMaxDepth = 3;
// A level shows at most this many tiles; a longer level keeps one fewer children and an "Other" tile.
inline constexpr std::size_t kMaxTilesPerLevel = 40;
// Inside a container tile, children leave a label strip at the top and a margin on the other sides.
inline constexpr double kContainerHeader = 14;
inline constexpr double kContainerPadding = 2;

struct Options {
    // The selected node and its ancestors (selectedPathIds): expanded whatever their depth.
    NodeIdSet selectedPath;
    // When laying out the "/" root, leave out its protected system folders instead of only marking them.
    bool hideSystemRoots = false;
    int maxDepth = kDefaultMaxDepth;
};

// Tiles for the descendants of `root` (which gets no tile of its own), in pre-order: every tile comes before the
// tiles inside it. Empty when `rect` is under 1 point in either direction.
std::vector<TileRect> layout(const FileNode& root, MapRect rect, const Options& options = {});

// Cuts `rect` into one rectangle per area, in the given order, row by row along the shorter side. Rectangle i is for
// area i; one the cut never reaches stays zero.
std::vector<MapRect> squarify(std::span<const double> areas, MapRect rect);

// Top-level folders of "/" that hold the operating system. Exact, case-sensitive names.
std::span<const std::string_view> criticalSystemRootFolders();
bool isCriticalSystemRootName(std::string_view name);
// True for a direct child of a "/" scan root whose name is a critical system folder.
bool isCriticalSystemRoot(const FileNode& node, const FileNode& scanRoot);

// The topmost (last, so deepest) tile containing the point, or nullptr. Purely geometric: tiles too small to paint
// and "Other" tiles take part.
const TileRect* tileAt(std::span<const TileRect> tiles, MapPoint point);
// The node under the point: none over an "Other" tile, a tile the index does not resolve, or empty canvas.
const FileNode* nodeAt(std::span<const TileRect> tiles, MapPoint point, const MapNodeIndex& index);

} // namespace vostrand::TreemapLayout
