#pragma once

#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/drivewatch/DesktopNotifier.h"
#include "Vostrand/drivewatch/DriveAlertNotifier.h"

#include <QHash>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vostrand {

// Drive alerts as desktop notifications. Each volume has one notification ("gaugeling." + its path) that a later
// alert replaces. Clicking it ("default" action) is an "open": the event is recorded and tapped() emitted; closing
// it by the user (reason 2) is a "dismiss". Signals for ids that are not ours, other close reasons and a close
// that follows a handled click are ignored.
//
// Authorization: a server that answers GetServerInformation counts as authorized; none as denied, and nothing is
// posted then. GUI thread only.
class NotificationService final : public QObject, public DriveAlertNotifier {
    Q_OBJECT
    Q_PROPERTY(AuthorizationStatus authorizationStatus READ authorizationStatus NOTIFY authorizationStatusChanged)

public:
    enum class AuthorizationStatus { notDetermined, denied, authorized };
    Q_ENUM(AuthorizationStatus)

    using Tracker = EventTracker;

    explicit NotificationService(DesktopNotifier& notifier, Tracker track = {}, QObject* parent = nullptr);

    AuthorizationStatus authorizationStatus() const { return m_status; }
    QCoro::Task<void> refreshAuthorizationStatus();
    // Probes the server again; false (and the denial event) when none answers.
    QCoro::Task<bool> requestAuthorization();

    QCoro::Task<bool> deliverDriveAlert(QString volumeName, QString volumePath, qint64 percentFull,
                                        qint64 freeBytes) override;

    static QString identifierOf(const QString& volumePath);
    // A name as one line of at most 64 characters.
    static QString oneLineName(const QString& name);
    static QString summaryOf(const QString& volumeName, qint64 percentFull);
    static QString bodyOf(qint64 freeBytes);

signals:
    void authorizationStatusChanged();
    // The user clicked the alert of this volume.
    void tapped(const QString& volumePath, const QString& volumeName);

private:
    struct Posted {
        QString volumePath;
        QString volumeName;
        bool handled = false;
    };

    void onActionInvoked(quint32 id, const QString& actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);
    void setStatus(AuthorizationStatus status);
    void recordTap(const Posted& posted, const QString& action);

    DesktopNotifier& m_notifier;
    Tracker m_track;
    AuthorizationStatus m_status = AuthorizationStatus::notDetermined;
    QHash<QString, quint32> m_idOfIdentifier; // "gaugeling." + path -> the server's id
    QHash<quint32, Posted> m_posted;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~NotificationService() override { *m_alive = false; }
};

} // namespace vostrand
