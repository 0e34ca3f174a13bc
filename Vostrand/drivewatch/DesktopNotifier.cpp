#include "Vostrand/drivewatch/DesktopNotifier.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace vostrand {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage call(const QString& method)
{
    return QDBusMessage::createMethodCall(service, path, interface, method);
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Signals of the current owner of the server's name only: any program on the session bus can send a signal
    // with this path and interface, and a forged click would open a folder. QtDBus follows the name's owner through
    // NameOwnerChanged, so a server that restarts (a new unique name) keeps reaching us. Ids that are not ours are
    // told apart by the receiver.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(quint32, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(quint32, quint32)));
}

QCoro::Task<bool> DesktopNotifier::serverAnswers()
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusPendingCall pending = m_bus.asyncCall(call(QStringLiteral("GetServerInformation")), callTimeoutMs);
    co_await pending;
    co_return pending.reply().type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<QStringList> DesktopNotifier::capabilities()
{
    if (!m_bus.isConnected())
        co_return QStringList();
    QDBusPendingCall pending = m_bus.asyncCall(call(QStringLiteral("GetCapabilities")), callTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return QStringList();
    co_return reply.arguments().constFirst().toStringList();
}

QCoro::Task<std::optional<quint32>> DesktopNotifier::notify(Notification notification)
{
    if (!m_bus.isConnected())
        co_return std::nullopt;
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Vostrand") << notification.replacesId << QStringLiteral("vostrand")
            << notification.summary << notification.body << notification.actions << notification.hints
            << qint32(-1);
    QDBusPendingCall pending = m_bus.asyncCall(message, callTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
        || !reply.arguments().constFirst().canConvert<quint32>())
        co_return std::nullopt;
    co_return reply.arguments().constFirst().value<quint32>();
}

void DesktopNotifier::onActionInvoked(quint32 id, const QString& actionKey)
{
    emit actionInvoked(id, actionKey);
}

void DesktopNotifier::onNotificationClosed(quint32 id, quint32 reason)
{
    emit notificationClosed(id, reason);
}

} // namespace vostrand
