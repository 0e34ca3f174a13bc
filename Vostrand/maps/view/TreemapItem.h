#pragma once

#include "Vostrand/core/ColorMode.h"
#include "Vostrand/maps/MapNodeIndex.h"
#include "Vostrand/maps/SelectedPath.h"
#include "Vostrand/maps/TileRect.h"
#include "Vostrand/maps/view/MapLayoutGate.h"
#include "Vostrand/maps/view/TaskRunner.h"
#include "Vostrand/maps/view/TreemapPainter.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QColor>
#include <QQuickPaintedItem>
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
// are no tiles; afterwards the old tiles stay on screen until the next run is applied.
//
// GUI thread only. Layout tasks capture the tree they lay out, so a rescan may replace the tree while one runs.
class TreemapItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::NodeRef scanRoot READ scanRoot WRITE setScanRoot NOTIFY scanRootChanged)
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged)
    Q_PROPERTY(vostrand::NodeRef hoveredNode READ hoveredNode WRITE setHoveredNode NOTIFY hoveredNodeChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(vostrand::colormode_meta::ColorMode colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(qint64 lastScanSkipped READ lastScanSkipped WRITE setLastScanSkipped NOTIFY lastScanSkippedChanged)
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess WRITE setHasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
    Q_PROPERTY(bool hideSystemRootFolders READ hideSystemRootFolders WRITE setHideSystemRootFolders
                   NOTIFY hideSystemRootFoldersChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool isLayingOut READ isLayingOut NOTIFY isLayingOutChanged)
    Q_PROPERTY(bool hasTiles READ hasTiles NOTIFY tilesChanged)

public:
    explicit TreemapItem(QQuickItem* parent = nullptr);

    // Replaces the thread-pool runner (tests run layouts by hand). Call before the item comes on screen.
    void setTaskRunner(std::shared_ptr<TaskRunner> runner);

    NodeRef scanRoot() const { return m_scanRoot; }
    void setScanRoot(const NodeRef& root);
    NodeRef selectedNode() const { return m_selected; }
    void setSelectedNode(const NodeRef& node);
    NodeRef hoveredNode() const { return m_hovered; }
    void setHoveredNode(const NodeRef& node);
    QString filterText() const { return m_filter; }
    void setFilterText(const QString& text);
    ColorMode colorMode() const { return m_colorMode; }
    void setColorMode(ColorMode mode);
    qint64 lastScanSkipped() const { return m_lastScanSkipped; }
    void setLastScanSkipped(qint64 count);
    bool hasFullDiskAccess() const { return m_hasFullDiskAccess; }
    void setHasFullDiskAccess(bool granted);
    bool hideSystemRootFolders() const { return m_hideSystem; }
    void setHideSystemRootFolders(bool hide);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& color);

    bool isLayingOut() const { return m_gate.isLayingOut(); }
    bool hasTiles() const { return !m_tiles.empty(); }
    std::int64_t layoutGeneration() const { return m_gate.generation(); }

    // The applied layout and its index (valid while this item lives and until the next run is applied).
    std::span<const TileRect> tiles() const { return m_tiles; }
    const MapNodeIndex& nodeIndex() const { return m_index; }

    // Hit tests in item coordinates: the topmost tile, and the node it stands for (null over an "Other" tile, a tile
    // the index does not resolve, or empty canvas).
    const TileRect* tileAt(QPointF point) const;
    Q_INVOKABLE vostrand::NodeRef nodeAt(QPointF point) const;

    void paint(QPainter* painter) override;

signals:
    void scanRootChanged();
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void filterTextChanged();
    void colorModeChanged();
    void lastScanSkippedChanged();
    void hasFullDiskAccessChanged();
    void hideSystemRootFoldersChanged();
    void darkChanged();
    void accentColorChanged();
    void isLayingOutChanged();
    void tilesChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    struct LayoutKey {
        FileNode::Id rootId = 0;
        double width = 0;
        double height = 0;
        std::optional<FileNode::Id> selectedId;
        bool hideSystem = false;
        friend bool operator==(const LayoutKey&, const LayoutKey&) = default;
    };
    struct LayoutResult {
        FileTreePtr tree;
        std::vector<TileRect> tiles;
        MapNodeIndex index;
    };

    void rebuildLayout();
    void apply(MapLayoutGate<LayoutKey>::Generation generation, const LayoutKey& key, LayoutResult result);
    void setTiles(std::vector<TileRect> tiles, MapNodeIndex index, FileTreePtr tree);
    void updateLayingOut(bool before);
    // The selection when it is a node of the scan root's tree, else null.
    NodeRef focusedSelection() const;
    void refreshAncestors();

    std::shared_ptr<TaskRunner> m_runner;
    NodeRef m_scanRoot;
    NodeRef m_selected;
    NodeRef m_hovered;
    QString m_filter;
    ColorMode m_colorMode = ColorMode::category;
    qint64 m_lastScanSkipped = 0;
    bool m_hasFullDiskAccess = true;
    bool m_hideSystem = false;
    bool m_dark = false;
    QColor m_accent;
    bool m_onScreen = false;

    MapLayoutGate<LayoutKey> m_gate;
    // The tree the applied tiles and index point into, kept alive with them.
    FileTreePtr m_appliedTree;
    std::vector<TileRect> m_tiles;
    MapNodeIndex m_index;
    NodeIdSet m_selectedAncestors;
    TreemapPainter m_painter;
};

} // namespace vostrand
