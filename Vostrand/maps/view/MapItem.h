#pragma once

#include "Vostrand/core/ColorMode.h"
#include "Vostrand/maps/ColorScheme.h"
#include "Vostrand/maps/view/TaskRunner.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vostrand {

// What both disk-map canvases share: the selection and hover they read and write, the inputs that only repaint
// (filter, colour mode, appearance, the empty-state facts), the runner their layouts go through, and the moment they
// come on screen. Subclasses lay out in relayout() and may react to a new selection.
//
// GUI thread only.
class MapItem : public QQuickPaintedItem {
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

public:
    explicit MapItem(QQuickItem* parent = nullptr);

    // Replaces the thread-pool runner (tests run layouts by hand). Call before the item comes on screen.
    void setTaskRunner(std::shared_ptr<TaskRunner> runner);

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
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    QColor accentColor() const { return m_accent; }
    void setAccentColor(const QColor& color);

    ColorScheme scheme() const { return m_dark ? ColorScheme::dark : ColorScheme::light; }

signals:
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void filterTextChanged();
    void colorModeChanged();
    void lastScanSkippedChanged();
    void hasFullDiskAccessChanged();
    void darkChanged();
    void accentColorChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

    // A trigger: the root's start-up, a new root or a new canvas size (and what else the subclass adds).
    virtual void relayout() = 0;
    virtual void selectionDidChange() {}
    // Stores a new root in `slot`; false when it is the same ref. A root with another id lays out again: once for the
    // change and once for the new root's start-up (the second request overtakes the first).
    bool replaceRoot(NodeRef& slot, const NodeRef& root);
    bool isOnScreen() const { return m_onScreen; }
    TaskRunner& runner() const { return *m_runner; }

private:
    std::shared_ptr<TaskRunner> m_runner;
    NodeRef m_selected;
    NodeRef m_hovered;
    QString m_filter;
    ColorMode m_colorMode = ColorMode::category;
    qint64 m_lastScanSkipped = 0;
    bool m_hasFullDiskAccess = true;
    bool m_dark = false;
    QColor m_accent;
    bool m_onScreen = false;
};

} // namespace vostrand
