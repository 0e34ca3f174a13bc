/*
 * Lays out a folder tree as nested rectangles and maps points back to tiles. For each level
 * `layoutChildren` collects at most 40 items, scales their sizes to areas, has `squarifyLevel` cut
 * the rectangle, then appends each tile and at once recurses into it. All levels append to one
 * list through `Run`, which gives the pre-order that `tileAt` depends on when it scans from the
 * back. Only the first level can be the volume root, so protected folders are hidden or marked
 * there alone.
 */
#include "Vostrand/maps/TreemapLayout.h"

#include "Vostrand/maps/MapItemIds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vostrand::TreemapLayout {

namespace {

// The system's own trees. Left out on purpose, because they hold what Linux users clean most: "var" (caches, logs,
// containers), "opt", "tmp", "srv", and the users' own "home", "root", "mnt" and "media". The other system's names
// stay; they are inert where no such folder exists.
constexpr std::array<std::string_view, 27> kCriticalSystemRootFolders = {
    "System", "usr", "bin", "sbin", "etc", "private", "cores", "dev", "Network", ".vol", ".file",
    ".DocumentRevisions-V100", ".Spotlight-V100", ".fseventsd", ".PKInstallSandboxManager", ".TemporaryItems",
    ".Trashes", ".MobileBackups", "boot", "lib", "lib32", "lib64", "libx32", "proc", "sys", "run", "lost+found"};

constexpr std::int64_t kKeptWhenGrouped = kMaxTilesPerLevel - 1;

std::uint64_t addSaturating(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool isAtLeastOnePoint(const MapRect& r)
{
    return r.width >= 1 && r.height >= 1; // false for NaN as well
}

// One entry of a level before rectangles are cut: a child, or the folded tail when `node` is null.
struct Item {
    const FileNode* node = nullptr;
    std::uint64_t size = 0;
};

// Only the first `count` items are valid, and `groupedCount` stays 0 unless a tail was folded. The
// fixed array holds a full level, aggregate included, without heap allocation.
struct Level {
    std::array<Item, kMaxTilesPerLevel> items;
    std::size_t count = 0;
    std::int64_t groupedCount = 0;
};

// Children in their stored order (already largest first, stable), without empty ones and, when asked, without the
// protected folders; a crowded tail folded into one aggregate placed among the kept items by its size, behind kept
// items of equal size. Sizes are sorted, so the empty children are a suffix and the walk stops at the first one.
Level collectItems(const FileNode& node, bool dropCritical)
{
    Level level;
    std::uint64_t tailSize = 0;
    std::int64_t tailCount = 0;
    for (const FileNode& child : node.children()) {
        if (child.size() == 0)
            break;
        if (dropCritical && isCriticalSystemRootName(child.name()))
            continue;
        if (level.count < kMaxTilesPerLevel) {
            level.items[level.count++] = {&child, child.size()};
        } else {
            tailSize = addSaturating(tailSize, child.size());
            ++tailCount;
        }
    }
    if (tailCount == 0)
        return level;

    // 41 or more: the 40th joins the tail.
    level.count = kKeptWhenGrouped;
    // Slot 39 still holds the 40th child although `count` no longer covers it. With 100 children,
    // 40 are stored and 60 counted as tail, so the aggregate stands for 61 and joins 39 kept
    // items.
    const Item aggregate{nullptr, addSaturating(tailSize, level.items[kKeptWhenGrouped].size)};
    level.groupedCount = tailCount + 1;
    std::size_t position = 0;
    while (position < level.count && level.items[position].size >= aggregate.size)
        ++position;
    // Opens a gap at `position`; the freed 40th slot takes the last shifted item. Moving from the
    // back is needed because the two ranges overlap.
    std::move_backward(level.items.begin() + position, level.items.begin() + level.count,
                       level.items.begin() + level.count + 1);
    level.items[position] = aggregate;
    ++level.count;
    return level;
}

// The larger side ratio over a row's tiles. Its tiles' ratios peak at the smallest or the largest area, so the row's
// extremes give the same result as visiting every area.
double worstAspectRatio(double rowSum, double smallest, double largest, double shortSide)
{
    if (!(shortSide > 0) || !(rowSum > 0))
        return std::numeric_limits<double>::infinity();
    if (!(largest > 0))
        return 0;
    // `t` is the row's thickness and r / t a tile's length along the short side. Two areas of 6 on
    // a short side of 4 give t = 3 and length 2, so the ratio is 1.5.
    const double t = rowSum / shortSide;
    const auto ratio = [t](double r) { return std::max(t / (r / t), (r / t) / t); };
    return std::max(ratio(smallest), ratio(largest));
}

// Lays areas[begin...] into bounds row after row; each remainder is the rest of the space after one row.
void squarifyInto(std::span<const double> areas, MapRect bounds, std::span<MapRect> output)
{
    std::size_t begin = 0;
    const std::size_t end = areas.size();
    while (begin < end) {
        const double w = bounds.width;
        const double h = bounds.height;
        if (!(w > 0) || !(h > 0))
            return;
        // The last area takes all that is left, so rounding leaves no sliver beside it.
        if (end - begin == 1) {
            output[begin] = bounds;
            return;
        }
        const bool wide = w >= h;
        const double shortSide = wide ? h : w;
        if (!(shortSide > 0))
            return;
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i)
            sum += areas[i];
        if (!(sum > 0))
            return;

        // Take areas 6, 6, 4, 3, 2, 2, 1 in a 6 by 4 rectangle. One 6 gives ratio 2.67, two give
        // 1.5, and adding the 4 gives 4, so the row closes with two. Its thickness is 12 / 24 * 6
        // = 3, each tile is 3 by 2, and a 3 by 4 rectangle remains.
        double rowSum = areas[begin];
        // Zero areas stay out of the extremes. A row that starts with zeros has an infinite ratio,
        // so it keeps growing until a positive area joins; as long as no area is negative,
        // `rowSum` is above zero when the tiles divide by it.
        double smallest = areas[begin] > 0 ? areas[begin] : std::numeric_limits<double>::infinity();
        double largest = areas[begin] > 0 ? areas[begin] : 0;
        double worst = worstAspectRatio(rowSum, smallest, largest, shortSide);
        std::size_t rowEnd = begin + 1;
        for (; rowEnd < end; ++rowEnd) {
            const double a = areas[rowEnd];
            const double nextSum = rowSum + a;
            const double nextSmallest = a > 0 ? std::min(smallest, a) : smallest;
            const double nextLargest = a > 0 ? std::max(largest, a) : largest;
            const double ratio = worstAspectRatio(nextSum, nextSmallest, nextLargest, shortSide);
            // Ties join the row, and a NaN ratio ends it.
            if (!(ratio <= worst))
                break;
            rowSum = nextSum;
            smallest = nextSmallest;
            largest = nextLargest;
            worst = ratio;
        }

        // `sum` covers only the areas not yet placed, to match `bounds`, which shrinks with every
        // row.
        const double thickness = rowSum / sum * (wide ? w : h);
        double offset = 0;
        for (std::size_t k = begin; k < rowEnd; ++k) {
            if (wide) {
                const double tileHeight = areas[k] / rowSum * h;
                output[k] = {bounds.x, bounds.y + offset, thickness, tileHeight};
                offset += tileHeight;
            } else {
                const double tileWidth = areas[k] / rowSum * w;
                output[k] = {bounds.x + offset, bounds.y, tileWidth, thickness};
                offset += tileWidth;
            }
        }
        bounds = wide ? MapRect{bounds.x + thickness, bounds.y, w - thickness, h}
                      : MapRect{bounds.x, bounds.y + thickness, w, h - thickness};
        begin = rowEnd;
    }
}

void squarifyLevel(std::span<const double> areas, MapRect rect, std::span<MapRect> output)
{
    // Areas the cut never reaches keep this zero rectangle, which `layoutChildren` then drops
    // unless the node is on the selected path.
    std::fill(output.begin(), output.end(), MapRect{});
    if (areas.empty() || !(rect.width > 0) || !(rect.height > 0))
        return;
    if (areas.size() == 1) {
        output[0] = rect;
        return;
    }
    squarifyInto(areas, rect, output);
}

struct Run {
    const NodeIdSet& selectedPath;
    bool hideSystemRoots;
    int maxDepth;
    std::vector<TileRect>& tiles;

    bool onPath(FileNode::Id id) const { return !selectedPath.empty() && selectedPath.contains(id); }
};

std::string groupedName(std::int64_t count)
{
    return "Other (" + std::to_string(count) + " items)";
}

// `depth` is that of the tiles made here, not of `node`. With maxDepth 3, levels 0 to 2 are open
// to every node and deeper ones only to nodes on the selected path.
void layoutChildren(const FileNode& node, MapRect rect, int depth, std::optional<std::int64_t> topLevelIndex,
                    std::optional<FileNode::Id> parentNodeID, bool isVolumeRoot, const Run& run)
{
    const bool nodeOnPath = run.onPath(node.id());
    if (!(depth < run.maxDepth || nodeOnPath))
        return;
    if (!isAtLeastOnePoint(rect))
        return;

    const Level level = collectItems(node, isVolumeRoot && run.hideSystemRoots);
    if (level.count == 0)
        return;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < level.count; ++i)
        total = addSaturating(total, level.items[i].size);
    if (total == 0)
        return;

    const double pad = depth == 0 ? 0 : kContainerPadding;
    const double header = depth == 0 ? 0 : kContainerHeader;
    // A 100 by 60 tile at the origin leaves 96 by 44 starting at (2, 14). A tile height of 16 or
    // less leaves nothing, and the check below ends the level.
    const MapRect content{rect.x + pad, rect.y + header, std::max(0.0, rect.width - 2 * pad),
                          rect.height - header - pad};
    if (!isAtLeastOnePoint(content))
        return;

    std::array<double, kMaxTilesPerLevel> areas{};
    const double contentArea = content.width * content.height;
    // Areas are in the units of `content` because the aspect ratio compares them with its side
    // lengths.
    for (std::size_t i = 0; i < level.count; ++i)
        areas[i] = static_cast<double>(level.items[i].size) / static_cast<double>(total) * contentArea;
    std::array<MapRect, kMaxTilesPerLevel> rects{};
    squarifyLevel(std::span(areas.data(), level.count), content, std::span(rects.data(), level.count));

    for (std::size_t i = 0; i < level.count; ++i) {
        const Item& item = level.items[i];
        const MapRect r = rects[i];
        // A node on the selected path gets its tile however small, but the recursive call still
        // stops at a rectangle under 1 point.
        const bool keepAnySize = item.node && run.onPath(item.node->id());
        if (!keepAnySize && !isAtLeastOnePoint(r))
            continue;
        const std::int64_t branch = topLevelIndex.value_or(static_cast<std::int64_t>(i));

        TileRect tile;
        tile.id = newMapItemId();
        tile.rect = r;
        tile.parentNodeID = parentNodeID;
        tile.depth = depth;
        tile.topLevelIndex = branch;

        if (!item.node) {
            tile.nodeID = newMapItemId();
            tile.isGroupedOther = true;
            tile.groupedName = groupedName(level.groupedCount);
            tile.groupedSize = item.size;
            tile.groupedCount = level.groupedCount;
            run.tiles.push_back(std::move(tile));
            continue;
        }

        const FileNode& child = *item.node;
        const bool expandable = keepAnySize || depth + 1 < run.maxDepth || nodeOnPath;
        tile.nodeID = child.id();
        tile.isLeaf = !(child.isDirectory() && !child.children().empty() && expandable);
        tile.isSystemCritical = isVolumeRoot && isCriticalSystemRootName(child.name());
        const bool recurse = !tile.isLeaf;
        run.tiles.push_back(std::move(tile));
        // Passes false because only direct children of "/" count as protected: a folder named
        // "usr" further down is neither hidden nor marked.
        if (recurse)
            layoutChildren(child, r, depth + 1, branch, child.id(), false, run);
    }
}

bool isVolumeRootPath(const FileNode& root)
{
    return root.path() == "/";
}

} // namespace

std::vector<TileRect> layout(const FileNode& root, MapRect rect, const Options& options)
{
    std::vector<TileRect> tiles;
    if (!isAtLeastOnePoint(rect))
        return tiles;
    const Run run{options.selectedPath, options.hideSystemRoots, options.maxDepth, tiles};
    layoutChildren(root, rect, 0, std::nullopt, std::nullopt, isVolumeRootPath(root), run);
    return tiles;
}

// Nothing is scaled here. Tile sizes follow each area's share, but row breaks compare areas with
// side lengths, so near-square tiles need areas that add up to the rectangle's own area.
std::vector<MapRect> squarify(std::span<const double> areas, MapRect rect)
{
    std::vector<MapRect> output(areas.size());
    squarifyLevel(areas, rect, output);
    return output;
}

std::span<const std::string_view> criticalSystemRootFolders()
{
    return kCriticalSystemRootFolders;
}

bool isCriticalSystemRootName(std::string_view name)
{
    return std::find(kCriticalSystemRootFolders.begin(), kCriticalSystemRootFolders.end(), name) !=
           kCriticalSystemRootFolders.end();
}

bool isCriticalSystemRoot(const FileNode& node, const FileNode& scanRoot)
{
    const FileNode* parent = node.parent();
    return isVolumeRootPath(scanRoot) && parent && parent->id() == scanRoot.id() &&
           isCriticalSystemRootName(node.name());
}

// In pre-order a container precedes its contents, so the first hit from the back is the deepest. A
// point in a container's header strip hits no child and yields the container itself.
const TileRect* tileAt(std::span<const TileRect> tiles, MapPoint point)
{
    for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
        if (it->rect.contains(point))
            return &*it;
    }
    return nullptr;
}

const FileNode* nodeAt(std::span<const TileRect> tiles, MapPoint point, const MapNodeIndex& index)
{
    const TileRect* tile = tileAt(tiles, point);
    if (!tile || tile->isGroupedOther)
        return nullptr;
    return index.find(tile->nodeID);
}

} // namespace vostrand::TreemapLayout
