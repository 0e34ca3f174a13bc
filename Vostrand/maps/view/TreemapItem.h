#pragma once

#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/TileRect.h"
#include "Vostrand/maps/view/MapLayoutGate.h"
#include "Vostrand/maps/view/MapLayoutKey.h"
#include "Vostrand/maps/view/MapItem.h"
#include "Vostrand/maps/view/TreemapPainter.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vostrand {

// The treemap canvas: lays out the whole scanned tree from `scanRoot` off the GUI thread, keeps the last applied
// tiles with their node index, and paints them with TreemapPainter. The selection expands the path to it and
// focuses its subtree.
//
// A new layout runs when the root, the canvas size, the selected node or the system-folder setting changes (a new
// root asks twice: once for the change and once for the root's own start-up; only the second is applied). Hover,
// filter, colour mode and appearance only repaint. Until the first result arrives `isLayingOut` is true and there
// are no tiles; afterwards the old tiles stay on screen until the next run is applied. Pictures are painted off the
// GUI thread (see MapItem).
//
// GUI thread only. Layout tasks capture the tree they lay out, so a rescan may replace the tree while one runs.
class TreemapItem : public MapItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::NodeRef scanRoot READ scanRoot WRITE setScanRoot NOTIFY scanRootChanged)
    Q_PROPERTY(bool hideSystemRootFolders READ hideSystemRootFolders WRITE setHideSystemRootFolders
                   NOTIFY hideSystemRootFoldersChanged)
    Q_PROPERTY(bool isLayingOut READ isLayingOut NOTIFY isLayingOutChanged)
    Q_PROPERTY(bool hasTiles READ hasTiles NOTIFY tilesChanged)
    Q_PROPERTY(vostrand::NodeRef zoomRoot READ zoomRoot NOTIFY zoomRootChanged)

public:
    explicit TreemapItem(QQuickItem* parent = nullptr);

    NodeRef scanRoot() const { return m_scanRoot; }
    void setScanRoot(const NodeRef& root);
    bool hideSystemRootFolders() const { return m_hideSystem; }
    void setHideSystemRootFolders(bool hide);

    // "Zoom Into Folder": the map lays out from the folder instead of the scan root until the selection leaves the
    // folder (a breadcrumb, Back) or a new root arrives. The owner still makes the folder the selection.
    Q_INVOKABLE void zoomInto(const vostrand::NodeRef& folder);
    NodeRef zoomRoot() const { return m_zoomRoot; }
    // The zoomed folder, else the scan root.
    NodeRef layoutRoot() const { return m_zoomRoot.isNull() ? m_scanRoot : m_zoomRoot; }

    bool isLayingOut() const { return m_gate.isLayingOut(); }
    bool hasTiles() const { return !m_tiles->empty(); }
    std::int64_t layoutGeneration() const { return m_gate.generation(); }

    // The applied layout and its index (valid while this item lives and until the next run is applied).
    std::span<const TileRect> tiles() const { return *m_tiles; }
    const MapNodeIndex& nodeIndex() const { return m_index; }

    // Hit tests in item coordinates: the topmost tile, and the node it stands for (null over an "Other" tile, a tile
    // the index does not resolve, or empty canvas).
    const TileRect* tileAt(QPointF point) const;
    Q_INVOKABLE vostrand::NodeRef nodeAt(QPointF point) const;

signals:
    void scanRootChanged();
    void hideSystemRootFoldersChanged();
    void isLayingOutChanged();
    void tilesChanged();
    void zoomRootChanged();

protected:
    void relayout() override;
    void selectionDidChange() override;
    ScenePaint scenePaint(bool shared) override;
    bool hasContent() const override { return hasTiles(); }
    bool layingOut() const override { return isLayingOut(); }

private:
    struct LayoutResult {
        FileTreePtr tree;
        std::vector<TileRect> tiles;
        MapNodeIndex index;
    };

    void apply(MapLayoutGate<MapLayoutKey>::Generation generation, const MapLayoutKey& key, LayoutResult result);
    void setTiles(std::vector<TileRect> tiles, MapNodeIndex index, FileTreePtr tree);
    void updateLayingOut(bool before);
    // The selection when it is a node of the scan root's tree, else null.
    NodeRef focusedSelection() const;
    void refreshAncestors();
    void setZoomRoot(const NodeRef& folder);

    NodeRef m_scanRoot;
    NodeRef m_zoomRoot;
    bool m_hideSystem = false;

    MapLayoutGate<MapLayoutKey> m_gate;
    // The tree the applied tiles and index point into, kept alive with them. Pictures being painted share the tiles.
    FileTreePtr m_appliedTree;
    std::shared_ptr<const std::vector<TileRect>> m_tiles;
    MapNodeIndex m_index;
    NodeIdSet m_selectedAncestors;
    // Keeps measured and rendered labels between pictures; one picture at a time uses it.
    std::shared_ptr<TreemapPainter> m_painter;
};

} // namespace vostrand
