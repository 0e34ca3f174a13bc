#pragma once

#include "Vostrand/settings/ColorMode.h"
#include "Vostrand/core/ColorScheme.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/MapRect.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/TileRect.h"
#include "Vostrand/maps/view/LockSymbol.h"
#include "Vostrand/maps/view/MapText.h"
#include "Vostrand/maps/view/MapTextCache.h"

#include <QColor>
#include <QHash>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vostrand {

class RectPainting;

// Everything one treemap repaint reads.
struct TreemapScene {
    QSizeF size;
    std::span<const TileRect> tiles;
    // Resolves the tiles' node ids; built with the same run as the tiles.
    const MapNodeIndex* index = nullptr;
    FileNode::Id scanRootId = 0;
    // The scan root's size: labels show shares of it.
    std::uint64_t totalSize = 0;
    std::optional<FileNode::Id> hoveredId;
    // Null when nothing is selected.
    const FileNode* selected = nullptr;
    // Ids from the selected node's parent up to the scan root.
    const NodeIdSet* selectedAncestors = nullptr;
    QString filter;
    ColorMode colorMode = ColorMode::Category;
    ColorScheme scheme = ColorScheme::light;
    QColor accent;
    std::int64_t lastScanSkipped = 0;
    bool hasFullDiskAccess = true;
};

// Paints the treemap: each tile filled by the colour mode, outlined by depth, dimmed by the filter and the
// selection focus, marked when it is a protected system folder, lit under the mouse, framed when selected, inside
// the selection or on the path to it, and labelled where there is room. The item and the benchmark share it.
//
// One thread at a time; keeps measured texts, label plans and display names between repaints.
class TreemapPainter {
public:
    // `text` keeps the measured and rendered labels between repaints.
    explicit TreemapPainter(MapTextCache text = MapTextCache());

    void paint(QPainter& painter, const TreemapScene& scene);

    // The rectangle marking a selected tile too small to see: at least `minimum` on each side, centred on the tile,
    // moved to stay inside the canvas.
    static MapRect locatorRect(MapRect rect, QSizeF canvas, double minimum);

    enum class LabelTier { none, header, tier1, tier2, tier3, tier4, tier5 };
    static LabelTier labelTier(const TileRect& tile);

private:
    // The colours a label line takes, worked out per paint.
    enum class LabelColor : std::uint8_t { text, text72, text70, text75, accent, headerFill };
    struct LabelLine {
        MapTextCache::SharedBlock block;
        QRectF rect;
        LabelColor color;
    };
    // What one tile's label draws: the header strip or not, and its lines in place.
    struct LabelPlan {
        bool strip = false;
        std::vector<LabelLine> lines;
    };

    void paintEmptyState(QPainter& painter, const TreemapScene& scene);
    void paintLabel(QPainter& painter, const TreemapScene& scene, const TileRect& tile, const FileNode* node);
    LabelPlan planLabel(const TreemapScene& scene, const TileRect& tile, const FileNode* node);
    void planHeader(LabelPlan& plan, const TileRect& tile, const QString& name, const QString& detail);

    MapTextCache m_text;
    // Per tile of the current paint: drawn at all, its node, whether it matches the filter, its opacity, its fill
    // (premultiplied), the tile it sits in, and whether its fill is composed with that tile's in one pass.
    struct TileState {
        bool painted = false;
        bool matches = false;
        bool chained = false;
        const FileNode* node = nullptr;
        double opacity = 1;
        std::uint32_t fill = 0;
        std::int64_t parent = -1;
    };
    // Whether tile `i`'s fill can be composed with its parent's: both translucent and the parent drawing nothing
    // inside but its fill, so that the parent may leave out the tile's whole pixels.
    bool canChain(const TreemapScene& scene, std::size_t i, const RectPainting& rects) const;
    std::vector<TileState> m_tiles;
    // Tiles by depth on the way down to the current one.
    std::vector<std::size_t> m_openAt;
    std::vector<std::uint32_t> m_chain;
    // Where this paint's pixels go, and its label colours by LabelColor.
    DirectTarget m_target;
    std::array<QColor, 6> m_colors;
    // Label plans by tile id, for the scan root size they were made with.
    QHash<FileNode::Id, LabelPlan> m_labels;
    std::uint64_t m_labelsTotal = 0;
    LockSymbol m_lock;
    MapDisplayNames m_names;
};

} // namespace vostrand
