#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vostrand {

// A client of the desktop's notification server (org.freedesktop.Notifications on the session bus). Calls are
// asynchronous; a missing server answers "none" rather than failing. GUI thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    struct Notification {
        quint32 replacesId = 0;
        QString summary;
        QString body;
        QStringList actions; // key, label, key, label, ...
        QVariantMap hints;
    };

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Whether a server answers GetServerInformation.
    QCoro::Task<bool> serverAnswers();
    QCoro::Task<QStringList> capabilities();
    // The server's id for the notification, none when no server took it.
    QCoro::Task<std::optional<quint32>> notify(Notification notification);

    static constexpr int callTimeoutMs = 5000;

signals:
    void actionInvoked(quint32 id, const QString& actionKey);
    void notificationClosed(quint32 id, quint32 reason);

private slots:
    void onActionInvoked(quint32 id, const QString& actionKey);
    void onNotificationClosed(quint32 id, quint32 reason);

private:
    QDBusConnection m_bus;
};

} // namespace vostrand
