#pragma once

#include "Vostrand/settings/ColorMode.h"
#include "Vostrand/core/ColorScheme.h"
#include "Vostrand/maps/view/TaskRunner.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;

namespace vostrand {

// What both disk-map canvases share: the selection and hover they show, the inputs that only repaint
// (filter, colour mode, appearance, the empty-state facts), the runners their layouts and pictures go through, and
// the moment they come on screen. Subclasses lay out in relayout() and may react to a new selection.
//
// A map never changes its own selection or hover: input on it asks its owner (selectRequested, hoverRequested), and
// the owner's answer comes back through selectedNode and hoveredNode, as it does for every other view.
//
// A map paints off the GUI thread: every change of what it shows starts a picture on the render runner (one at a
// time per map; changes made meanwhile start the next one when it is done), and the item shows the last finished
// picture until then. A finished picture of an earlier layout or canvas size is dropped; one that only lags behind
// the hover, selection or filter is shown while the next is made. A hidden map paints only new layouts.
//
// GUI thread only.
class MapItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged)
    Q_PROPERTY(vostrand::NodeRef hoveredNode READ hoveredNode WRITE setHoveredNode NOTIFY hoveredNodeChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(vostrand::colormode_meta::ColorMode colorMode READ colorMode WRITE setColorMode NOTIFY colorModeChanged)
    Q_PROPERTY(qint64 lastScanSkipped READ lastScanSkipped WRITE setLastScanSkipped NOTIFY lastScanSkippedChanged)
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess WRITE setHasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    // The loading overlay's line, for the appearance the chart draws in.
    Q_PROPERTY(QColor captionColor READ captionColor NOTIFY darkChanged)
    Q_PROPERTY(bool isBuilding READ isBuilding NOTIFY isBuildingChanged)
    Q_PROPERTY(bool isRendering READ isRendering NOTIFY isRenderingChanged)

public:
    explicit MapItem(QQuickItem* parent = nullptr);

    // Replace the thread-pool runners (tests run layouts and pictures by hand). Call before the item comes on screen.
    void setTaskRunner(std::shared_ptr<TaskRunner> runner);
    void setRenderRunner(std::shared_ptr<TaskRunner> runner);

    NodeRef selectedNode() const { return m_selected; }
    // The owner's side; input on the map goes through requestSelection() and requestHover().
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
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& color);
    QColor captionColor() const;

    ColorScheme scheme() const { return m_dark ? ColorScheme::dark : ColorScheme::light; }

    // True while there is a tree to show but no picture of it yet: its first layout runs, or its first picture is
    // being painted. The loading overlay shows then.
    bool isBuilding() const { return m_building; }
    // A picture of a newer state than the one shown is being painted.
    bool isRendering() const { return m_rendering; }
    // The picture on screen (null before the first one), in device pixels with its device pixel ratio.
    const QImage& picture() const { return m_picture; }
    // Counts the pictures taken on screen.
    std::uint64_t pictureCount() const { return m_pictureCount; }

    // Paints the current state here and now with a painter of its own (tests and tools; the screen never does).
    void paint(QPainter* painter);

    // Input picked a node to select, or the node under the pointer (null when there is none).
    void requestSelection(const NodeRef& node) { emit selectRequested(node); }
    void requestHover(const NodeRef& node) { emit hoverRequested(node); }

signals:
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void filterTextChanged();
    void colorModeChanged();
    void lastScanSkippedChanged();
    void hasFullDiskAccessChanged();
    void darkChanged();
    void accentColorChanged();
    void isBuildingChanged();
    void isRenderingChanged();
    void selectRequested(const vostrand::NodeRef& node);
    void hoverRequested(const vostrand::NodeRef& node);

protected:
    // Paints one state of the map; it owns copies of (or shared references to) everything it reads, so it may run on
    // another thread while the item moves on.
    using ScenePaint = std::function<void(QPainter&)>;

    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

    // A trigger: the root's start-up, a new root or a new canvas size (and what else the subclass adds).
    virtual void relayout() = 0;
    virtual void selectionDidChange() {}
    // The current state as a paint job. With `shared` it may use the item's own painter and its caches: the item
    // runs one such job at a time. Without, it brings a painter of its own.
    virtual ScenePaint scenePaint(bool shared) = 0;
    // Whether a layout is applied that has something to draw, and whether one is being made.
    virtual bool hasContent() const = 0;
    virtual bool layingOut() const = 0;

    // Stores a new root in `slot`; false when it is the same ref. A root with another id lays out again: once for the
    // change and once for the new root's start-up (the second request overtakes the first).
    bool replaceRoot(NodeRef& slot, const NodeRef& root);
    bool isOnScreen() const { return m_onScreen; }
    TaskRunner& runner() const { return *m_runner; }
    // What the map shows changed: a new picture is painted. With `newLayout`, pictures begun before now show what
    // is no longer there and are dropped when they finish.
    void repaint(bool newLayout = false);
    // The layout state changed (laying out, or what it has to draw).
    void refreshBuilding();

private:
    bool canRender() const;
    void scheduleRender();
    void startRender();
    void finishRender(std::uint64_t generation, std::uint64_t layoutEpoch, QImage image, bool content);
    void setRendering(bool rendering);

    std::shared_ptr<TaskRunner> m_runner;
    std::shared_ptr<TaskRunner> m_renderRunner;
    NodeRef m_selected;
    NodeRef m_hovered;
    QString m_filter;
    ColorMode m_colorMode = ColorMode::Category;
    qint64 m_lastScanSkipped = 0;
    bool m_hasFullDiskAccess = true;
    bool m_dark = false;
    QColor m_accent;
    bool m_onScreen = false;

    // Every change of what is shown advances the generation; a new layout or canvas also the layout epoch.
    std::uint64_t m_generation = 1;
    std::uint64_t m_layoutEpoch = 1;
    std::uint64_t m_pictureGeneration = 0;
    std::uint64_t m_pictureEpoch = 0;
    bool m_renderInFlight = false;
    bool m_renderScheduled = false;
    bool m_rendering = false;
    bool m_building = false;
    QImage m_picture;
    bool m_pictureHasContent = false;
    // The scene graph has not taken the picture yet.
    bool m_pictureDirty = false;
    std::uint64_t m_pictureCount = 0;
};

} // namespace vostrand
