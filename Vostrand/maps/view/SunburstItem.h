#pragma once

#include "Vostrand/core/CanvasMenuEntry.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SunburstGeometry.h"
#include "Vostrand/maps/SunburstSegment.h"
#include "Vostrand/maps/view/ChartInteraction.h"
#include "Vostrand/maps/view/MapItem.h"
#include "Vostrand/maps/view/MapLayoutGate.h"
#include "Vostrand/maps/view/MapLayoutKey.h"
#include "Vostrand/maps/view/SunburstPainter.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vostrand {

// The sunburst canvas: the folder `root` in the centre disc and up to five rings of its descendants, laid out off
// the GUI thread and painted with SunburstPainter.
//
// A new layout runs when the root or the canvas size changes (a new root asks twice: once for the change and once
// for the root's own start-up; only the second is applied). Selection, hover, filter, colour mode and appearance
// only repaint. Until the first result arrives `isLayingOut` is true and there are no segments; afterwards the old
// chart stays until the next run is applied. Pictures are painted off the GUI thread (see MapItem).
//
// Mouse input arrives through the ChartInteraction layer handed in as `interaction`: a click on a segment asks to
// select its node, a click in the centre disc the root's parent, hover asks for the segment under the pointer (all
// as requests to the owner, see MapItem), and the context menu is the maps' shared one (built from `itemMenu`).
//
// GUI thread only. Layout tasks capture the tree they lay out, so a rescan may replace the tree while one runs.
class SunburstItem : public MapItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::NodeRef root READ root WRITE setRoot NOTIFY rootChanged)
    Q_PROPERTY(bool isLayingOut READ isLayingOut NOTIFY isLayingOutChanged)
    Q_PROPERTY(bool hasSegments READ hasSegments NOTIFY segmentsChanged)
    Q_PROPERTY(vostrand::ChartInteraction* interaction READ interaction WRITE setInteraction NOTIFY interactionChanged)
    Q_PROPERTY(vostrand::ItemMenu* itemMenu READ itemMenu WRITE setItemMenu NOTIFY itemMenuChanged)

public:
    explicit SunburstItem(QQuickItem* parent = nullptr);

    NodeRef root() const { return m_root; }
    void setRoot(const NodeRef& root);
    ChartInteraction* interaction() const { return m_interaction; }
    void setInteraction(ChartInteraction* layer);
    ItemMenu* itemMenu() const { return m_itemMenu; }
    void setItemMenu(ItemMenu* menu);

    bool isLayingOut() const { return m_gate.isLayingOut(); }
    bool hasSegments() const { return !m_segments->empty(); }
    std::int64_t layoutGeneration() const { return m_gate.generation(); }

    // The applied layout (valid while this item lives and until the next run is applied).
    std::span<const SunburstSegment> segments() const { return *m_segments; }
    const std::optional<SunburstGeometry>& geometry() const { return m_geometry; }
    const MapNodeIndex& nodeIndex() const { return m_index; }

    // The node of the segment under the point: null in the centre disc, a gap, outside the rings, or on a segment
    // the index does not resolve.
    Q_INVOKABLE vostrand::NodeRef nodeAt(QPointF point) const;
    // A left click: a segment selects its node; the centre disc selects the root's parent when there is one.
    void handleClick(QPointF point);
    // The pointer over a point, or gone (nothing).
    void handleHover(std::optional<QPointF> point);
    std::vector<CanvasMenuEntry> menuEntries(const NodeRef& node);

signals:
    void rootChanged();
    void isLayingOutChanged();
    void segmentsChanged();
    void interactionChanged();
    void itemMenuChanged();

protected:
    void relayout() override;
    ScenePaint scenePaint(bool shared) override;
    bool hasContent() const override { return hasSegments(); }
    bool layingOut() const override { return isLayingOut(); }

private:
    struct LayoutResult {
        FileTreePtr tree;
        std::vector<SunburstSegment> segments;
        SunburstGeometry geometry;
        MapNodeIndex index;
    };

    void apply(MapLayoutGate<MapLayoutKey>::Generation generation, const MapLayoutKey& key, LayoutResult result);
    void setChart(std::vector<SunburstSegment> segments, std::optional<SunburstGeometry> geometry,
                  MapNodeIndex index, FileTreePtr tree);

    NodeRef m_root;
    QPointer<ChartInteraction> m_interaction;
    QPointer<ItemMenu> m_itemMenu;

    MapLayoutGate<MapLayoutKey> m_gate;
    // The tree the applied segments and index point into, kept alive with them. Pictures being painted share the
    // segments.
    FileTreePtr m_appliedTree;
    std::shared_ptr<const std::vector<SunburstSegment>> m_segments;
    std::optional<SunburstGeometry> m_geometry;
    MapNodeIndex m_index;
    // Keeps measured and rendered labels between pictures; one picture at a time uses it.
    std::shared_ptr<SunburstPainter> m_painter;
};

} // namespace vostrand
