/*
 * Keeps the desktop's dark or light preference in step with the settings portal over D-Bus.
 * Subscribing connects to the change signal and sends one asynchronous read; both answers end in
 * apply(), which unwraps the value, stores it and signals only a real change. A missing bus or a
 * failed read leaves the stored preference as it was.
 */
#include "Vostrand/shell/PortalColorScheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vostrand {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
} // namespace

PortalColorScheme::PortalColorScheme(QObject* parent)
    : QObject(parent)
{
}

std::optional<bool> PortalColorScheme::prefersDarkFromValue(const QVariant& value)
{
    // Each round strips one wrapper: a variant holding a variant holding the unsigned number 1
    // takes two rounds and gives true.
    QVariant inner = value;
    // Read answers a variant inside a variant; a few levels are all a sound portal sends.
    for (int depth = 0; depth < 4 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    if (inner.userType() == qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    if (inner.typeId() != QMetaType::UInt && inner.typeId() != QMetaType::Int)
        return std::nullopt;
    // A negative int turns into a large unsigned number here and so states no preference.
    switch (inner.toUInt()) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

void PortalColorScheme::apply(const QVariant& value)
{
    const std::optional<bool> prefersDark = prefersDarkFromValue(value);
    // Two empty optionals compare equal, so a first answer of "no preference" stays silent, while
    // going from dark to no preference is signalled.
    if (prefersDark == m_prefersDark)
        return;
    m_prefersDark = prefersDark;
    emit changed();
}

void PortalColorScheme::subscribe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Connected before the read is sent, so a change made in between is not missed. The slot is
    // found by its text signature, which must match the declaration.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &PortalColorScheme::onReadFinished);
}

void PortalColorScheme::onReadFinished(QDBusPendingCallWatcher* watcher)
{
    // The watcher is still emitting its signal here, so it is deleted later, from the event loop.
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No portal, or one without the key: the palette decides.
    if (reply.isError())
        return;
    apply(QVariant::fromValue(reply.value()));
}

void PortalColorScheme::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace == appearanceNamespace && key == colorSchemeKey)
        apply(value.variant());
}

} // namespace vostrand
