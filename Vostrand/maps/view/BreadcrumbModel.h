#pragma once

#include "Vostrand/scanning/NodeRef.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace vostrand {

// What the breadcrumb bar shows: the path from the scan root to the selection as segments, or, with no tree, the
// scanning note or "No scan loaded"; and the back and up buttons with their tooltips. It takes no navigation
// decision: the main window sets every input and acts on the requests.
//
// GUI thread only.
class BreadcrumbModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::NodeRef rootNode READ rootNode WRITE setRootNode NOTIFY pathChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY pathChanged FINAL)
    Q_PROPERTY(bool scanning READ scanning WRITE setScanning NOTIFY scanningChanged FINAL)
    Q_PROPERTY(bool canGoBack READ canGoBack WRITE setCanGoBack NOTIFY canGoBackChanged FINAL)
    Q_PROPERTY(bool canGoUp READ canGoUp WRITE setCanGoUp NOTIFY canGoUpChanged FINAL)
    Q_PROPERTY(QVariantList segments READ segments NOTIFY pathChanged FINAL)
    Q_PROPERTY(bool hasPath READ hasPath NOTIFY pathChanged FINAL)
    Q_PROPERTY(QString backTooltip READ backTooltip NOTIFY canGoBackChanged FINAL)
    Q_PROPERTY(QString upTooltip READ upTooltip NOTIFY canGoUpChanged FINAL)

public:
    explicit BreadcrumbModel(QObject* parent = nullptr);

    // Root first, selection last; none without a root; the root alone without a selection. A selection outside the
    // root's tree gives the root followed by the selection's own chain from its topmost ancestor.
    static std::optional<std::vector<NodeRef>> buildPath(const NodeRef& root, const NodeRef& selected);

    NodeRef rootNode() const { return m_root; }
    void setRootNode(const NodeRef& node);
    NodeRef selectedNode() const { return m_selected; }
    void setSelectedNode(const NodeRef& node);
    bool scanning() const { return m_scanning; }
    void setScanning(bool scanning);
    bool canGoBack() const { return m_canGoBack; }
    void setCanGoBack(bool can);
    bool canGoUp() const { return m_canGoUp; }
    void setCanGoUp(bool can);

    // Maps with "name" (display text) and "isLast".
    QVariantList segments() const;
    bool hasPath() const { return m_path.has_value(); }
    const std::optional<std::vector<NodeRef>>& path() const { return m_path; }
    QString backTooltip() const;
    QString upTooltip() const;

    // Each segment's width in a bar `available` wide, from the texts' natural widths (BreadcrumbFit).
    Q_INVOKABLE QList<qreal> segmentWidths(const QList<qreal>& natural, qreal separatorWidth, qreal available,
                                           qreal leastWidth) const;

    // A click on a segment that is not the last.
    Q_INVOKABLE void navigate(int index);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goUp();

signals:
    void pathChanged();
    void scanningChanged();
    void canGoBackChanged();
    void canGoUpChanged();
    void navigateRequested(const vostrand::NodeRef& node);
    void backRequested();
    void upRequested();

private:
    void rebuild();

    NodeRef m_root;
    NodeRef m_selected;
    bool m_scanning = false;
    bool m_canGoBack = false;
    bool m_canGoUp = false;
    std::optional<std::vector<NodeRef>> m_path;
};

} // namespace vostrand
