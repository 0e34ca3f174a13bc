/*
 * Checks an update feed over HTTP, on request or by timer, and offers the newest item that
 * applies. Both kinds of check pass through startCheck(), which closes m_canCheck and stops the
 * timer, then runCheck(), which fetches, parses and reports, and last checkEnded(), which arms the
 * timer again. m_canCheck thus keeps checks from overlapping. The time of the last answered check
 * is kept in the settings store, so the interval carries over from one launch to the next.
 */
#include "Vostrand/shell/updates/FeedUpdateProvider.h"

#include "TolvaneAccount/session/TolvaneConfig.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/core/UrlOpener.h"
#include "Platform/NetworkErrorText.h"
#include "Vostrand/shell/updates/UpdateDialog.h"

#include <QPointer>

#include <algorithm>

namespace vostrand {

namespace {

// How a check ended: an item to offer, nothing newer, or a failure described for the status line.
struct CheckOutcome {
    // Both members empty means the feed was read and holds nothing newer; a non-empty failure
    // takes precedence over the update.
    std::optional<UpdateFeed::Item> update;
    QString failure;
};

} // namespace

FeedUpdateProvider::FeedUpdateProvider(Dependencies dependencies, QObject* parent)
    : UpdateProvider(parent), m_deps(std::move(dependencies))
{
    // m_usable is settled once here, while m_canCheck drops during a check and returns to this
    // value afterwards.
    m_usable = hasValidFeedConfig(m_deps.feedUrl, m_deps.feedKey) && m_deps.transport;
    m_canCheck = m_usable;
    if (!m_deps.clock)
        m_deps.clock = &platform::Clock::system();
    // Runs even when the feed is not usable, since noting a version change needs just the store.
    trackPostInstallIfNeeded();
    if (m_usable && m_deps.timers) {
        m_automaticTimer = m_deps.timers();
        scheduleAutomaticCheck();
    }
}

FeedUpdateProvider::~FeedUpdateProvider() = default;

bool FeedUpdateProvider::hasValidFeedConfig(const QString& feedUrl, const QString& feedKey)
{
    const QString url = feedUrl.trimmed();
    const QString key = feedKey.trimmed();
    return !url.isEmpty() && !key.isEmpty() && !key.startsWith(QLatin1String("REPLACE_"));
}

QSet<QString> FeedUpdateProvider::allowedChannels() const
{
    const auto stored = m_deps.store ? m_deps.store->value(SettingsKeys::updatesBetaEnabled) : std::nullopt;
    // Only a stored true of type bool opens the beta channel; a missing store, a missing key or
    // another type leaves the set empty.
    const bool beta = stored && stored->typeId() == QMetaType::Bool && stored->toBool();
    return beta ? QSet<QString>{UpdateFeed::betaChannel} : QSet<QString>{};
}

void FeedUpdateProvider::checkForUpdates()
{
    if (!m_canCheck)
        return;
    startCheck(CheckKind::userInitiated);
}

void FeedUpdateProvider::stopForQuit()
{
    // Without the timer no check is scheduled, and a check's end schedules none.
    m_automaticTimer.reset();
}

void FeedUpdateProvider::startCheck(CheckKind kind)
{
    // Closed before the request starts, so a second click or a timer firing meanwhile finds the
    // check under way and does nothing.
    setCanCheck(false);
    if (m_automaticTimer)
        m_automaticTimer->stop();
    runCheck(kind);
}

void FeedUpdateProvider::checkEnded(bool answered)
{
    // Only an answer counts as the day's check; after a failure the stored time stays, so the next launch checks
    // again, and this run tries once more within the hour.
    if (answered && m_deps.store) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(m_deps.clock->now().time_since_epoch());
        // Stored before scheduleAutomaticCheck() reads it back; with the old time still in place
        // the next check would be planned too early.
        m_deps.store->setValue(lastCheckedAtKey, static_cast<qint64>(now.count()));
    }
    if (answered)
        scheduleAutomaticCheck();
    else if (m_automaticTimer)
        m_automaticTimer->start(retryAfterFailure, [this] { runAutomaticCheck(); });
}

void FeedUpdateProvider::scheduleAutomaticCheck()
{
    if (!m_automaticTimer)
        return;
    using namespace std::chrono;
    // Used when no last check is stored or its value does not read as a number.
    milliseconds delay = firstAutomaticCheckDelay;
    const auto stored = m_deps.store ? m_deps.store->value(lastCheckedAtKey) : std::nullopt;
    bool read = false;
    const qint64 seconds = stored ? stored->toLongLong(&read) : 0;
    if (read) {
        const auto last = platform::Clock::TimePoint(std::chrono::seconds(seconds));
        // Were the interval 24 hours, a check 20 hours ago would leave 4 hours to wait, while one
        // 30 hours ago would give minus 6, which the clamp raises to the first-check delay.
        const auto untilDue = duration_cast<milliseconds>(last + automaticCheckInterval - m_deps.clock->now());
        // A last check "in the future" (the clock was set back) waits one interval, not longer.
        delay = std::clamp<milliseconds>(untilDue, firstAutomaticCheckDelay, automaticCheckInterval);
    }
    m_automaticTimer->start(delay, [this] { runAutomaticCheck(); });
}

void FeedUpdateProvider::runAutomaticCheck()
{
    // A check the user started is under way: its end schedules the next one.
    if (m_canCheck)
        startCheck(CheckKind::automatic);
}

QCoro::Task<> FeedUpdateProvider::runCheck(CheckKind kind)
{
    // The provider can be destroyed while the request is out, so both the reply path and the catch
    // block test this before using a member.
    QPointer<FeedUpdateProvider> self(this);
    CheckOutcome outcome;
    const QUrl url(m_deps.feedUrl.trimmed());
    // Without a secure address no request is sent, but the failure still runs through the common
    // ending below, so the timer is armed and checking is allowed again.
    if (!url.isValid() || !tolvane::TolvaneConfig::isSecureEndpoint(url)) {
        outcome.failure = QStringLiteral("The update feed's address must use https.");
    } else {
        platform::HttpRequest request;
        request.url = url;
        request.timeout = timeout;
        request.maxReplyBytes = maxFeedBytes;
        try {
            const platform::HttpReply reply = co_await m_deps.transport->send(std::move(request));
            if (!self)
                co_return;
            QString reason;
            if (!reply.isSuccess()) {
                // A reply with status 503, say, becomes a failure text here and leads to the retry
                // delay instead of counting as an answer.
                outcome.failure = reply.status ? QStringLiteral("The update server answered with HTTP %1.")
                                                     .arg(*reply.status)
                                               : QStringLiteral("The update server did not answer over HTTP.");
            } else if (const auto items = UpdateFeed::parse(reply.body, &reason)) {
                outcome.update = UpdateFeed::newestApplicable(
                    *items, QVersionNumber::fromString(m_deps.currentVersion), allowedChannels());
            } else {
                outcome.failure = reason;
            }
        } catch (const platform::TransportError& error) {
            if (!self)
                co_return;
            outcome.failure = networkErrorText(error);
        }
    }

    const bool quiet = kind == CheckKind::automatic;
    if (!outcome.failure.isEmpty()) {
        // A failed automatic check leaves the status line as it was; the user did not ask for it.
        if (!quiet)
            setStatusMessage(QStringLiteral("Update check failed: ") + outcome.failure);
    } else {
        if (!quiet)
            setStatusMessage({});
        if (m_deps.dialog && outcome.update) {
            const QUrl page = outcome.update->releasePage;
            UrlOpener* opener = m_deps.urlOpener;
            // The callback takes copies of the page and the opener because it may run after this
            // coroutine, and the outcome in it, have ended. It does not use the provider, but the
            // opener must still exist.
            m_deps.dialog->showUpdateAvailable(outcome.update->displayVersion, [page, opener](bool open) {
                if (open && opener && page.scheme() == u"https")
                    opener->openUrl(page);
            });
        } else if (m_deps.dialog && !quiet) {
            // Shown just for a check the user started; an automatic one that finds nothing stays
            // silent.
            m_deps.dialog->showUpToDate();
        }
    }
    // The timer is armed before checking is allowed again. In the reverse order, a listener that
    // starts a new check on the change signal would have its stopped timer started again by this
    // old check.
    checkEnded(outcome.failure.isEmpty());
    setCanCheck(m_usable);
    emit checkFinished();
}

void FeedUpdateProvider::trackPostInstallIfNeeded()
{
    const QString current = m_deps.currentVersion;
    if (current.isEmpty() || !m_deps.store)
        return;
    const auto stored = m_deps.store->value(SettingsKeys::lastKnownVersion);
    // An empty previous version means a first run or an unusable value: no event is recorded, but
    // the current version is still stored below.
    const QString previous = stored && stored->typeId() == QMetaType::QString ? stored->toString() : QString();
    if (!previous.isEmpty() && previous != current && m_deps.track) {
        m_deps.track(AnalyticsEvents::kUpdateInstalled,
                     {{QStringLiteral("from_version"), previous}, {QStringLiteral("to_version"), current}});
        m_deps.track(AnalyticsEvents::kAppUpdated, {{QStringLiteral("prior_version"), previous},
                                                     {QStringLiteral("current_version"), current},
                                                     {QStringLiteral("install_channel"), QStringLiteral("feed")}});
    }
    // With 1.2 stored and 1.3 running, the events are recorded and 1.3 is written, so the next
    // launch finds them equal and reports nothing. An older version replacing a newer one counts
    // as a change too.
    if (previous != current)
        m_deps.store->setValue(SettingsKeys::lastKnownVersion, current);
}

void FeedUpdateProvider::setCanCheck(bool value)
{
    if (m_canCheck == value)
        return;
    m_canCheck = value;
    emit canCheckForUpdatesChanged();
}

void FeedUpdateProvider::setStatusMessage(const QString& value)
{
    if (m_statusMessage == value)
        return;
    m_statusMessage = value;
    emit statusMessageChanged();
}

} // namespace vostrand
