#pragma once

#include "Vostrand/settings/ColorMode.h"
#include "Vostrand/core/ColorScheme.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SunburstGeometry.h"
#include "Vostrand/maps/SunburstSegment.h"
#include "Vostrand/maps/view/MapText.h"
#include "Vostrand/maps/view/MapTextCache.h"
#include "Vostrand/maps/view/SectorPainting.h"

#include <QColor>
#include <QHash>
#include <QPainterPath>
#include <QSizeF>
#include <QString>

#include <optional>
#include <span>
#include <vector>

class QPainter;

namespace vostrand {

// Everything one sunburst repaint reads.
struct SunburstScene {
    QSizeF size;
    std::span<const SunburstSegment> segments;
    // Absent before the first layout and on a canvas without area: nothing is painted.
    std::optional<SunburstGeometry> geometry;
    // Resolves the segments' node ids; built with the same run as the segments.
    const MapNodeIndex* index = nullptr;
    std::optional<FileNode::Id> hoveredId;
    QString filter;
    ColorMode colorMode = ColorMode::Category;
    // The centre folder's size: labels show shares of it.
    std::uint64_t totalSize = 0;
    // The folder in the centre disc; null paints a disc without texts.
    const FileNode* displayRoot = nullptr;
    // The centre disc leads up a level.
    bool canDrillUp = false;
    ColorScheme scheme = ColorScheme::light;
    QColor accent;
    std::int64_t lastScanSkipped = 0;
    bool hasFullDiskAccess = true;
};

// Paints the sunburst: one annular segment per laid-out segment, coloured by the colour mode, dimmed by the filter,
// lit under the mouse, labelled along its ring where there is room, then the centre disc with the folder's name and
// size on top. The item and the benchmark share it.
//
// One thread at a time; keeps measured texts and display names between repaints.
class SunburstPainter {
public:
    // `text` keeps the measured and rendered labels between repaints.
    explicit SunburstPainter(MapTextCache text = MapTextCache());

    void paint(QPainter& painter, const SunburstScene& scene);

    // The segment's outline in the canvas: layout angles are drawn a quarter turn back, so the layout's 0 points up.
    static QPainterPath segmentPath(const SunburstSegment& segment, MapPoint center);
    static AnnularSector segmentSector(const SunburstSegment& segment, MapPoint center);
    // Whether a segment is thick, wide and long enough for a label.
    static bool hasRoomForLabel(const SunburstSegment& segment);
    // The label's turn in radians (clockwise) for a segment whose middle is at layout angle `mid`: along the ring,
    // never upside down.
    static double labelRotation(double mid);

private:
    void paintLabel(QPainter& painter, const SunburstScene& scene, const SunburstSegment& segment,
                    const FileNode& node, MapPoint center);
    void paintCenterDisc(QPainter& painter, const SunburstScene& scene);
    void paintEmptyState(QPainter& painter, const SunburstScene& scene);

    MapTextCache m_text;
    // Where this paint's pixels go.
    DirectTarget m_target;
    MapDisplayNames m_names;
};

} // namespace vostrand
