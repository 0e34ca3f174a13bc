#pragma once

#include "Vostrand/maps/view/HoverInfo.h"
#include "Vostrand/maps/view/ModifiedDateCache.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The hover card's model: the node under the mouse in, the card's texts and colours out. The modification date is
// fetched in the background and the card updates when it arrives. GUI thread only.
class HoverInfoModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vostrand::NodeRef node READ node WRITE setNode NOTIFY nodeChanged FINAL)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(vostrand::HoverInfo info READ info NOTIFY infoChanged FINAL)
    Q_PROPERTY(QColor background READ background NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY darkChanged FINAL)

public:
    explicit HoverInfoModel(QObject* parent = nullptr);
    // Tests hand in a cache whose reads they run by hand.
    void setDateCache(ModifiedDateCache* cache);

    NodeRef node() const { return m_node; }
    void setNode(const NodeRef& node);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    const HoverInfo& info() const { return m_info; }

    QColor background() const;
    QColor border() const;
    QColor shadow() const;
    QColor primaryText() const;
    QColor secondaryText() const;

signals:
    void nodeChanged();
    void darkChanged();
    void infoChanged();

private:
    void refresh();

    ModifiedDateCache* m_dates = nullptr;
    NodeRef m_node;
    bool m_dark = false;
    HoverInfo m_info;
};

} // namespace vostrand
