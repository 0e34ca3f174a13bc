#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace vostrand {

class SelectionModel;
class PermissionService;

// The toolbar's texts and states: the Full Disk Access badge and the collector button. The pickers and the filter
// field bind to the settings and the selection directly.
//
// GUI thread only.
class ToolbarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window creates its toolbar state")
    Q_PROPERTY(bool granted READ granted NOTIFY changed FINAL)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed FINAL)
    Q_PROPERTY(QString badgeTooltip READ badgeTooltip NOTIFY changed FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed FINAL)
    Q_PROPERTY(bool isSelectedInCollector READ isSelectedInCollector NOTIFY changed FINAL)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed FINAL)
    Q_PROPERTY(QString collectorLabel READ collectorLabel NOTIFY changed FINAL)
    Q_PROPERTY(QString collectorTooltip READ collectorTooltip NOTIFY changed FINAL)
    Q_PROPERTY(QString viewModeTooltip MEMBER kViewModeTooltip CONSTANT FINAL)
    Q_PROPERTY(QString colorModeTooltip MEMBER kColorModeTooltip CONSTANT FINAL)

public:
    static inline QString kViewModeTooltip = QStringLiteral("Treemap, sunburst, list, or duplicates");
    static inline QString kColorModeTooltip = QStringLiteral("Color by folder or file type");

    ToolbarState(SelectionModel& selection, PermissionService& permissions, QObject* parent = nullptr);

    // What the badge asks for when access is missing. Without one, the badge starts the permission monitoring and
    // opens the system's settings itself.
    void setOnRequestFDA(std::function<void()> action) { m_onRequestFDA = std::move(action); }

    bool granted() const;
    QString badgeText() const;
    QString badgeTooltip() const;
    bool hasSelection() const;
    bool isSelectedInCollector() const;
    bool canAdd() const { return hasSelection() && !isSelectedInCollector(); }
    QString collectorLabel() const;
    QString collectorTooltip() const;

    Q_INVOKABLE void badgeClicked();
    Q_INVOKABLE void collectorClicked();

signals:
    void changed();

private:
    SelectionModel& m_selection;
    PermissionService& m_permissions;
    std::function<void()> m_onRequestFDA;
};

} // namespace vostrand
