#pragma once

#include "Vostrand/analytics/EventTracker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace vostrand {

class PermissionService;

// What the Full Disk Access sheet shows and records. The window's sheets controller presents and dismisses it and
// owns the grant close (so it still runs when the sheet was closed meanwhile); this model only tells it, through
// granted(), each time access turns on while the sheet is up.
//
// GUI thread only. While presented, it follows the permission service's changes; between presentations it records
// nothing.
class FdaSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's sheets controller owns the sheet's model")
    Q_PROPERTY(QString headline READ headline NOTIFY triggerLabelChanged FINAL)
    Q_PROPERTY(QString explanation READ explanation NOTIFY triggerLabelChanged FINAL)
    Q_PROPERTY(QString privacyNote READ privacyNote CONSTANT FINAL)
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY hasFullDiskAccessChanged FINAL)
    Q_PROPERTY(QString secondaryButtonText READ secondaryButtonText NOTIFY hasFullDiskAccessChanged FINAL)
    Q_PROPERTY(bool isTranslocated READ isTranslocated CONSTANT FINAL)
    Q_PROPERTY(QStringList steps READ steps CONSTANT FINAL)
    Q_PROPERTY(bool offersSystemSettings READ offersSystemSettings CONSTANT FINAL)

public:
    using Reveal = std::function<void()>;

    // Without a tracker the sheet records nothing.
    FdaSheetModel(PermissionService& permissions, Reveal revealApplication, EventTracker track,
                  QObject* parent = nullptr);

    QString headline() const;
    QString explanation() const;
    QString privacyNote() const
    {
        return QStringLiteral("Vostrand only reads file sizes and names, never file contents.");
    }
    bool hasFullDiskAccess() const;
    QString statusText() const;
    QString secondaryButtonText() const;
    bool isTranslocated() const;
    QStringList steps() const;
    // No settings pane grants this access on Linux (the steps go through the file manager), so the sheet offers no
    // "Open System Settings" button; Return then closes the sheet.
    bool offersSystemSettings() const { return false; }
    std::optional<QString> triggerLabel() const { return m_triggerLabel; }

    // The sheets controller's side: a new showing (starts the monitoring, records the view), a label change while
    // up, and the sheet going away.
    void present(std::optional<QString> triggerLabel);
    void setTriggerLabel(std::optional<QString> triggerLabel);
    void dismissed();

    // The sheet's buttons.
    Q_INVOKABLE void recheck();
    Q_INVOKABLE void openSystemSettings();
    Q_INVOKABLE void revealApplication();

    // The two properties every event of the sheet carries.
    QVariantMap eventProperties() const;

signals:
    void triggerLabelChanged();
    void hasFullDiskAccessChanged();
    // Access turned on while the sheet was up ("fda_granted" already recorded).
    void granted();

private:
    void onAccessChanged();
    void track(const QString& name) const;

    QPointer<PermissionService> m_permissions;
    Reveal m_reveal;
    EventTracker m_track;
    std::optional<QString> m_triggerLabel;
    bool m_presented = false;
};

} // namespace vostrand

