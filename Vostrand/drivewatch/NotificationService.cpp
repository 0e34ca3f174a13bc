/*
 * Turns drive alerts into desktop notifications and the server's signals back into taps and
 * analytics events. Delivery first probes the server, then asks for its capabilities, then posts.
 * Two maps tie this together: one finds the id to replace for a volume, the other finds the volume
 * for an id that a signal names. The coroutines may outlive the object, so each holds a copy of
 * the shared alive flag and checks it after every wait before touching a member.
 */
#include "Vostrand/drivewatch/NotificationService.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/drivewatch/GaugelingService.h"

#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/diagnostics/DiagnosticRedaction.h"

namespace vostrand {

namespace {

constexpr qsizetype maxNameLength = 64;
constexpr quint32 closedByUser = 2;

} // namespace

NotificationService::NotificationService(DesktopNotifier& notifier, Tracker track, QObject* parent)
    : QObject(parent)
    , m_notifier(notifier)
    , m_track(track ? std::move(track) : GaugelingService::defaultTracker())
{
    connect(&m_notifier, &DesktopNotifier::actionInvoked, this, &NotificationService::onActionInvoked);
    connect(&m_notifier, &DesktopNotifier::notificationClosed, this, &NotificationService::onNotificationClosed);
}

QString NotificationService::identifierOf(const QString& volumePath)
{
    return QStringLiteral("gaugeling.") + volumePath;
}

QString NotificationService::oneLineName(const QString& name)
{
    QString line = name;
    // simplified() collapses whitespace only, so other control characters are turned into spaces
    // first.
    for (QChar& c : line) {
        if (c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    line = line.simplified();
    if (line.size() > maxNameLength) {
        // One place is kept for the ellipsis: a name of 65 units is cut to 63 plus the ellipsis,
        // 64 in all. If the cut would split a surrogate pair, it moves back one more unit so that
        // no half character remains.
        qsizetype cut = maxNameLength - 1;
        if (line.at(cut - 1).isHighSurrogate())
            --cut;
        line = line.left(cut) + QChar(0x2026);
    }
    return line;
}

QString NotificationService::summaryOf(const QString& volumeName, qint64 percentFull)
{
    return oneLineName(volumeName) + QStringLiteral(" is ") + QString::number(percentFull) + QStringLiteral("% full");
}

QString NotificationService::bodyOf(qint64 freeBytes)
{
    return QString::number(GaugelingService::wholeGigabytes(freeBytes)) + QStringLiteral(" GB left. Tap to open Vostrand.");
}

void NotificationService::setStatus(AuthorizationStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit authorizationStatusChanged();
}

QCoro::Task<void> NotificationService::refreshAuthorizationStatus()
{
    // The local copy keeps the flag itself alive after the destructor has set it to false and
    // released the member.
    const std::shared_ptr<bool> alive = m_alive;
    const bool answers = co_await m_notifier.serverAnswers();
    if (*alive)
        setStatus(answers ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
}

QCoro::Task<bool> NotificationService::requestAuthorization()
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await refreshAuthorizationStatus();
    if (!*alive)
        co_return false;
    const bool granted = m_status == AuthorizationStatus::authorized;
    if (!granted)
        m_track(AnalyticsEvents::kGaugelingPermissionDenied, {{QStringLiteral("kind"), QStringLiteral("notifications")}});
    co_return granted;
}

QCoro::Task<bool> NotificationService::deliverDriveAlert(QString volumeName, QString volumePath, qint64 percentFull,
                                                         qint64 freeBytes)
{
    const std::shared_ptr<bool> alive = m_alive;
    co_await refreshAuthorizationStatus();
    // The order matters: m_status may be read only once the object is known to exist.
    if (!*alive || m_status != AuthorizationStatus::authorized)
        co_return false;
    const QStringList capabilities = co_await m_notifier.capabilities();
    if (!*alive)
        co_return false;

    const QString identifier = identifierOf(volumePath);
    DesktopNotifier::Notification notification;
    // An id of 0 asks the server for a new notification; a known id replaces the volume's earlier
    // one in place.
    notification.replacesId = m_idOfIdentifier.value(identifier, 0);
    notification.summary = summaryOf(volumeName, percentFull);
    notification.body = bodyOf(freeBytes);
    // Escaping is only for servers that parse markup; others would show the entities as plain
    // text.
    if (capabilities.contains(QStringLiteral("body-markup")))
        notification.body = notification.body.toHtmlEscaped();
    notification.actions = {QStringLiteral("default"), QStringLiteral("Open Vostrand")};
    notification.hints = {{QStringLiteral("desktop-entry"), QStringLiteral("vostrand")},
                          {QStringLiteral("category"), QStringLiteral("device")},
                          {QStringLiteral("volume_path"), volumePath},
                          {QStringLiteral("volume_name"), volumeName},
                          {QStringLiteral("percent_full"), percentFull},
                          {QStringLiteral("free_gb"), GaugelingService::wholeGigabytes(freeBytes)}};
    const std::optional<quint32> id = co_await m_notifier.notify(notification);
    // On failure both maps stay as they were, so the volume's earlier notification can still be
    // clicked and replaced.
    if (!*alive || !id)
        co_return false;
    // The server may answer with a new id instead of reusing the old one. Dropping the old entry
    // makes late signals for it count as unknown.
    if (notification.replacesId != 0 && notification.replacesId != *id)
        m_posted.remove(notification.replacesId);
    m_idOfIdentifier.insert(identifier, *id);
    // Overwriting the entry resets handled, so a replaced alert that was already clicked can be
    // clicked again under the same id.
    m_posted.insert(*id, {volumePath, volumeName, false});
    co_return true;
}

void NotificationService::recordTap(const Posted& posted, const QString& action)
{
    m_track(AnalyticsEvents::kGaugelingAlertTapped,
            {{QStringLiteral("volume"), DiagnosticRedaction::redact(posted.volumePath)}, {QStringLiteral("action"), action}});
}

void NotificationService::onActionInvoked(quint32 id, const QString& actionKey)
{
    const auto found = m_posted.find(id);
    if (found == m_posted.end() || found->handled || actionKey != QStringLiteral("default"))
        return;
    // Marked before anything is sent, so the close signal that usually follows a click is not
    // recorded as a dismissal too.
    found->handled = true;
    // A copy, because slots connected to tapped() may change m_posted and invalidate the iterator
    // while the signal is being emitted.
    const Posted posted = *found;
    recordTap(posted, QStringLiteral("open"));
    emit tapped(posted.volumePath, posted.volumeName);
}

void NotificationService::onNotificationClosed(quint32 id, quint32 reason)
{
    const auto found = m_posted.find(id);
    // Only a close by the user counts; an expired notification keeps its entry unhandled, so a
    // later signal for that id is still matched.
    if (found == m_posted.end() || found->handled || reason != closedByUser)
        return;
    found->handled = true;
    recordTap(*found, QStringLiteral("dismiss"));
}

} // namespace vostrand
