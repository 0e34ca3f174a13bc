/*
 * Turns the settings window's clicks and switches into calls on the services handed to the
 * constructor, and reports their state back through property signals. Values held in the settings,
 * the account or the login service are read live, and their change signals are forwarded; the
 * controller itself caches little more than the volume list and a few flags. Showing the window
 * starts a coroutine that hiding or re-showing invalidates through a shared counter. The reset is
 * a second long coroutine, which goes on after the window has closed. Links are built from
 * configured addresses and pass through one opener that drops empty or invalid ones.
 */
#include "Vostrand/shell/settings/SettingsController.h"

#include "Platform/UrlJoin.h"
#include "Vostrand/account/Account.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/drivewatch/LaunchAtLoginService.h"
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/DiagnosticsPreference.h"
#include "Vostrand/shell/settings/NotificationPermission.h"
#include "Vostrand/shell/updates/UpdateProvider.h"

#include <QFile>
#include <QTime>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace vostrand {

namespace {

namespace Keys = SettingsKeys;

// A stored value counts only if its type is exactly bool. The text "true" or the number 1 under
// the key gives the fallback, just as an absent key does.
bool storedBool(const SettingsStore& store, QLatin1String key, bool fallback)
{
    const auto value = store.value(key);
    return value && value->typeId() == QMetaType::Bool ? value->toBool() : fallback;
}

// Volume paths arrive as raw file-system bytes. Rows, the stored list and the lookups must all use
// this one decoding, because monitored volumes are matched by comparing the resulting strings.
QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

SettingsController::SettingsController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    AppSettings& settings = m_services.settings;
    // Read once here and then kept in step by setDiagnosticsEnabled(), so later reads of the
    // property do not go to the store.
    m_diagnosticsEnabled = DiagnosticsPreference::isEnabled(settings.store());
    // The settings object's signals are passed on as the controller's own. The setters for these
    // values therefore emit nothing themselves, and a change made elsewhere reaches the window
    // too.
    connect(&settings, &AppSettings::gaugelingEnabledChanged, this, &SettingsController::gaugelingEnabledChanged);
    connect(&settings, &AppSettings::gaugelingThresholdChanged, this, &SettingsController::thresholdChanged);
    connect(&settings, &AppSettings::gaugelingVolumesChanged, this, &SettingsController::volumesChanged);
    connect(&settings, &AppSettings::analyticsOptOutChanged, this, &SettingsController::analyticsEnabledChanged);
    if (Account* account = m_services.account) {
        // Needed before the first account signal: onAccountChanged() compares against this flag.
        // If it stayed false for a user who is already signed in, their sign-out would look like
        // no change and the window would not be asked to close.
        m_signedIn = !account->tolvaneAccountID().isEmpty();
        connect(account, &Account::tolvaneAccountIDChanged, this, &SettingsController::onAccountChanged);
        connect(account, &Account::accountDisplayChanged, this, &SettingsController::onAccountChanged);
        connect(account, &Account::isAuthenticatingChanged, this, &SettingsController::isAuthenticatingChanged);
    }
    if (NotificationPermission* notifications = m_services.notifications)
        connect(notifications, &NotificationPermission::statusChanged, this,
                &SettingsController::notificationsDeniedChanged);
    if (LaunchAtLoginService* login = m_services.launchAtLogin)
        connect(login, &LaunchAtLoginService::isEnabledChanged, this,
                &SettingsController::launchAtLoginEnabledChanged);
}

SettingsController::~SettingsController() = default;

// ---------------------------------------------------------------------------------------------------------- Window

void SettingsController::onShown()
{
    // The log's own read ends a verbose period that has run out, so the switch shows the real state.
    storeVerbose(m_services.log.isVerboseEnabled());
    // Gives this showing its own number. Showing, hiding and showing again count 1, 2, 3, so a
    // task still running with number 1 stops at its next check instead of mixing with task 3.
    ++m_showing;
    if (!m_presented) {
        m_presented = true;
        emit isSettingsPresentedChanged();
    }
    if (m_services.reportFlow)
        m_services.reportFlow->setSettingsPresented(true);
    // The task runs at once up to its first suspension and then continues by itself; nothing here
    // waits for it. The number is passed by value, so the task keeps the one it started with.
    runWindowTask(m_showing);
}

// Ends the showing without cancelling work already under way: a pending call finishes, but its
// result is dropped when the window task resumes.
void SettingsController::onHidden()
{
    ++m_showing; // ends the running window task
    if (m_presented) {
        m_presented = false;
        emit isSettingsPresentedChanged();
    }
    if (m_services.reportFlow)
        m_services.reportFlow->setSettingsPresented(false);
}

QCoro::Task<> SettingsController::runWindowTask(quint64 showing)
{
    // The coroutine can outlive the controller. The guarded pointer turns null on destruction, and
    // after each await it must be tested before any member is touched, m_showing included.
    QPointer<SettingsController> self(this);
    if (m_services.track)
        m_services.track(AnalyticsEvents::kSettingsViewed, {});
    if (NotificationPermission* notifications = m_services.notifications) {
        auto refresh = notifications->refresh();
        co_await refresh;
    }
    if (!self || m_showing != showing)
        co_return;
    // Without a source the list stays as it was, and the task still counts as finished.
    if (VolumeSource* source = m_services.volumes) {
        auto listing = GaugelingVolumeInfo::enumerate(*source);
        std::vector<GaugelingVolumeInfo> listed = co_await listing;
        if (!self || m_showing != showing)
            co_return;
        setVolumes(std::move(listed));
    }
    // Reached only by a showing that is still current; a task that was overtaken returns earlier
    // and stays silent.
    emit windowTaskFinished();
}

// --------------------------------------------------------------------------------------------------------- Account

QString SettingsController::accountDisplay() const
{
    return m_services.account ? m_services.account->accountDisplay() : QString();
}

bool SettingsController::isAuthenticating() const
{
    return m_services.account && m_services.account->isAuthenticating();
}

// Runs for a changed identifier as well as a changed display text, so the display signal goes out
// both times. The account pointer needs no test, since the connections exist only when there is an
// account.
void SettingsController::onAccountChanged()
{
    emit accountDisplayChanged();
    const bool signedIn = !m_services.account->tolvaneAccountID().isEmpty();
    // Only the step between an empty and a non-empty identifier counts. Going from one signed-in
    // account to another updates the display but neither emits signedInChanged() nor closes the
    // window.
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
    if (!signedIn)
        emit closeRequested();
}

// An unknown provider name, an absent account or a sign-in already in progress makes this a no-op.
void SettingsController::startSignIn(const QString& provider)
{
    const auto known = providerFromName(provider);
    if (!m_services.account || !known || m_services.account->isAuthenticating())
        return;
    // Every provider takes the browser here; the window follows the account's state, not the outcome.
    m_services.account->beginSignIn(*known);
}

void SettingsController::signOut()
{
    if (m_services.account)
        m_services.account->signOut();
}

void SettingsController::openAccountPage()
{
    open(accountPageUrl());
}

// --------------------------------------------------------------------------------------------------------- Monitor

bool SettingsController::gaugelingEnabled() const
{
    return m_services.settings.gaugelingEnabled();
}

// Stores first, then records the event, and asks for notification permission only on the way on.
// The stored value's own signal updates the window.
void SettingsController::setGaugelingEnabled(bool enabled)
{
    m_services.settings.setGaugelingEnabled(enabled);
    if (!enabled) {
        if (m_services.track)
            m_services.track(AnalyticsEvents::kGaugelingDisabled,
                             {{QStringLiteral("source"), QStringLiteral("settings")},
                              {QStringLiteral("reason"), QStringLiteral("user")}});
        return;
    }
    if (m_services.track)
        m_services.track(AnalyticsEvents::kGaugelingEnabled,
                         {{QStringLiteral("source"), QStringLiteral("settings")},
                          {QStringLiteral("launch_at_login"), launchAtLoginEnabled()}});
    requestNotificationPermission();
}

// Asks only while the user has not decided. After a denial no new request is made, and
// notificationsDenied() lets the window show that state instead.
QCoro::Task<> SettingsController::requestNotificationPermission()
{
    NotificationPermission* notifications = m_services.notifications;
    if (!notifications || notifications->status() != NotificationPermission::Status::notDetermined)
        co_return;
    auto request = notifications->request();
    // No member is used after this await, so unlike the window task this coroutine needs no
    // guarded pointer.
    co_await request;
}

QString SettingsController::thresholdText() const
{
    return QString::number(m_services.settings.gaugelingThreshold()) + QStringLiteral("% full");
}

std::optional<qint64> SettingsController::roundedThreshold(double value)
{
    // Converting NaN or an infinity to an integer is undefined behaviour, so such values yield no
    // threshold and the stored one stays. Otherwise 84.4 gives 84 and 84.5 gives 85.
    if (!std::isfinite(value))
        return std::nullopt;
    return static_cast<qint64>(std::round(value)); // std::round takes halves away from zero
}

void SettingsController::setThresholdFromSlider(double value)
{
    if (const auto threshold = roundedThreshold(value))
        m_services.settings.setGaugelingThreshold(*threshold);
}

void SettingsController::setVolumes(std::vector<GaugelingVolumeInfo> volumes)
{
    // An unchanged listing emits nothing, so reopening the window does not make the rows rebuild.
    if (volumes == m_volumes)
        return;
    m_volumes = std::move(volumes);
    emit volumesChanged();
}

// Rows combine the listed volumes with the stored choice, which is why volumesChanged() is emitted
// for a change in either. A stored path whose volume is not listed gets no row but still counts
// towards the size of the stored list.
QVariantList SettingsController::availableVolumes() const
{
    QVariantList rows;
    const bool listEmpty = m_services.settings.gaugelingVolumes().isEmpty();
    for (const GaugelingVolumeInfo& volume : m_volumes) {
        const QString path = pathText(volume.path);
        const bool monitored = volumeIsMonitored(path);
        // With an empty list the untick stores the others; with a list it removes one path, which leaves the
        // stored list empty only when it held nothing else.
        const bool canUntick = listEmpty ? m_volumes.size() > 1
                                         : m_services.settings.gaugelingVolumes().size() > 1
                                               || !m_services.settings.gaugelingVolumes().contains(path);
        // With nothing stored and one volume listed, that volume cannot be unticked; with three
        // listed, each can. With only "/" stored, "/" is locked while the others can be ticked. An
        // unmonitored row reports true because ticking it is not restricted.
        rows.append(QVariantMap{{QStringLiteral("path"), path},
                                {QStringLiteral("name"), volume.name},
                                {QStringLiteral("sizeLine"), sizeLine(volume)},
                                {QStringLiteral("monitored"), monitored},
                                {QStringLiteral("canUntick"), monitored ? canUntick : true}});
    }
    return rows;
}

// An empty stored list stands for every drive, so any path is monitored then, even one that is not
// in the current listing.
bool SettingsController::volumeIsMonitored(const QString& path) const
{
    const QStringList list = m_services.settings.gaugelingVolumes();
    return list.isEmpty() || list.contains(path);
}

void SettingsController::setVolumeMonitored(const QString& path, bool monitored)
{
    QStringList list = m_services.settings.gaugelingVolumes();
    // The implicit "every drive" has to be written out before one can be taken away. With "/",
    // "/home" and "/data" listed and nothing stored, unticking "/home" stores "/" and "/data".
    // From then on the list is explicit, and a drive that turns up later is not monitored until it
    // is ticked.
    if (list.isEmpty())
        for (const GaugelingVolumeInfo& volume : m_volumes)
            list.append(pathText(volume.path));
    if (monitored) {
        if (!list.contains(path))
            list.append(path);
    } else {
        list.removeAll(path);
        // An empty list means every drive: unticking the last one must not watch them all.
        if (list.isEmpty())
            return;
    }
    m_services.settings.setGaugelingVolumes(list);
}

QString SettingsController::sizeLine(const GaugelingVolumeInfo& volume)
{
    // Negative counts are raised to zero before the cast, since -1 as an unsigned 64-bit number
    // would show as an enormous size.
    const auto text = [](std::int64_t bytes) {
        return QString::fromStdString(
            ByteCountFormatter::gigabytesOrTerabytes(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))));
    };
    return text(volume.freeBytes) + QStringLiteral(" free of ") + text(volume.totalBytes);
}

QString SettingsController::formatHour(int hour, const QLocale& locale)
{
    // An hour outside the day makes the time invalid and takes the plain form: 24 gives "24:00".
    // That form is not padded, so 7 in the C locale gives "7:00".
    const QTime time(hour, 0);
    // The C locale has no time pattern of its own (Qt's stand-in shows seconds).
    const QString pattern = locale.language() == QLocale::C ? QString() : locale.timeFormat(QLocale::ShortFormat);
    if (!time.isValid() || pattern.isEmpty())
        return QString::number(hour) + QStringLiteral(":00");
    return locale.toString(time, pattern);
}

// The position in the list is the hour itself, 0 to 23, so the order must not change. Labels
// follow the default locale at the time of the call.
QStringList SettingsController::hourLabels() const
{
    QStringList labels;
    for (int hour = 0; hour < 24; ++hour)
        labels.append(formatHour(hour));
    return labels;
}

bool SettingsController::launchAtLoginEnabled() const
{
    return m_services.launchAtLogin && m_services.launchAtLogin->isEnabled();
}

// With no login service the signal is still emitted, which brings a flipped switch back to off.
void SettingsController::setLaunchAtLoginEnabled(bool enabled)
{
    if (m_services.launchAtLogin)
        m_services.launchAtLogin->setEnabled(enabled, QStringLiteral("settings"));
    // The service may have refused: the switch shows what it reports now.
    emit launchAtLoginEnabledChanged();
}

bool SettingsController::notificationsDenied() const
{
    return m_services.notifications
        && m_services.notifications->status() == NotificationPermission::Status::denied;
}

// Applies only while monitoring is on. The tray is asked afresh at each read, and the property is
// announced through gaugelingEnabledChanged().
bool SettingsController::showsNoTrayNote() const
{
    return gaugelingEnabled() && m_services.trayAvailable && !m_services.trayAvailable();
}

// --------------------------------------------------------------------------------------------------------- Privacy

bool SettingsController::analyticsEnabled() const
{
    return !m_services.settings.analyticsOptOut();
}

// The setting is stored as an opt-out, so the value is inverted. The callback receives the same
// opt-out, and the change signal comes from the settings object.
void SettingsController::setAnalyticsEnabled(bool enabled)
{
    m_services.settings.setAnalyticsOptOut(!enabled);
    if (m_services.setAnalyticsOptedOut)
        m_services.setAnalyticsOptedOut(!enabled);
}

bool SettingsController::errorReportsEnabled() const
{
    return m_services.consent.isEnabled && m_services.consent.isEnabled();
}

void SettingsController::setErrorReportsEnabled(bool enabled)
{
    const ErrorReportConsent& consent = m_services.consent;
    if (!consent.setEnabled)
        return;
    // Only switching off can be held back by the note. The consent stays as it is until the user
    // answers through keepSendingErrorReports() or turnOffErrorReports().
    if (!enabled && consent.shouldShowOptOutNote && consent.shouldShowOptOutNote()) {
        setShowOptOutNote(true);
        // The switch was flipped by the user: tell it to show the consent's value again.
        emit errorReportsEnabledChanged();
        return;
    }
    consent.setEnabled(enabled);
    emit errorReportsEnabledChanged();
}

// The consent was not altered when the note appeared, so there is nothing to restore; the note is
// only recorded as shown and closed.
void SettingsController::keepSendingErrorReports()
{
    if (m_services.consent.markOptOutNoteShown)
        m_services.consent.markOptOutNoteShown();
    setShowOptOutNote(false);
}

// Writes the consent directly. Going through setErrorReportsEnabled(false) would ask again whether
// the note is due, before it has been marked as shown.
void SettingsController::turnOffErrorReports()
{
    if (m_services.consent.setEnabled)
        m_services.consent.setEnabled(false);
    if (m_services.consent.markOptOutNoteShown)
        m_services.consent.markOptOutNoteShown();
    emit errorReportsEnabledChanged();
    setShowOptOutNote(false);
}

void SettingsController::setShowOptOutNote(bool show)
{
    if (m_showOptOutNote == show)
        return;
    m_showOptOutNote = show;
    emit showOptOutNoteChanged();
}

void SettingsController::setDiagnosticsEnabled(bool enabled)
{
    // Stored only: nothing else reads it while the application runs.
    m_services.settings.store().setValue(Keys::diagnosticsEnabled, enabled);
    if (m_diagnosticsEnabled == enabled)
        return;
    m_diagnosticsEnabled = enabled;
    emit diagnosticsEnabledChanged();
}

// Read from the store each time rather than cached, so a caller that wants the previous value must
// fetch it before writing.
bool SettingsController::verboseDiagnosticsEnabled() const
{
    return storedBool(m_services.settings.store(), Keys::verboseDiagnosticsEnabled, false);
}

// A user's choice goes to the store, the log and analytics. onShown() calls storeVerbose() alone,
// because there the state comes from the log and is not a choice to record.
void SettingsController::setVerboseDiagnosticsEnabled(bool enabled)
{
    storeVerbose(enabled);
    m_services.log.setVerboseEnabled(enabled);
    if (m_services.track)
        m_services.track(AnalyticsEvents::kVerboseDiagnosticsChanged, {{QStringLiteral("enabled"), enabled}});
}

void SettingsController::storeVerbose(bool enabled)
{
    // Must precede the write below; afterwards the old value is gone and no change would be
    // detected.
    const bool was = verboseDiagnosticsEnabled();
    SettingsStore& store = m_services.settings.store();
    store.setValue(Keys::verboseDiagnosticsEnabled, enabled);
    if (!enabled) {
        store.remove(Keys::verboseDiagnosticsEnabledAt);
    } else if (!was || !store.contains(Keys::verboseDiagnosticsEnabledAt)) {
        // Kept from the first switch-on, so a re-sync while verbose runs does not extend the 24 hours.
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(m_services.clock->now().time_since_epoch());
        // Whole seconds since the clock's epoch. Switched on at 1000 and re-synced at 5000, the
        // entry stays 1000; switched off it is removed, and switching on at 9000 stores 9000. An
        // entry missing while verbose is on is filled in with the current time.
        store.setValue(Keys::verboseDiagnosticsEnabledAt, static_cast<qint64>(since.count()));
    }
    if (was != enabled)
        emit verboseDiagnosticsEnabledChanged();
}

void SettingsController::openContactPage()
{
    open(contactPageUrl());
}

void SettingsController::openIssueReport()
{
    open(issueReportUrl());
}

void SettingsController::openPrivacyPolicy()
{
    open(privacyPolicyUrl());
}

void SettingsController::openTerms()
{
    open(termsUrl());
}

QUrl SettingsController::sitePage(const QString& path, const QString& query) const
{
    const QUrl& site = m_services.links.site;
    // A host name configured without a scheme parses as a mere path, with no host. The page is
    // then an empty URL, which open() ignores, so the row does nothing.
    if (!site.isValid() || site.scheme().isEmpty() || site.host().isEmpty())
        return {};
    QUrl url = platform::joinUrl(site, path);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QUrl SettingsController::accountPageUrl() const
{
    return sitePage(QStringLiteral("account"));
}

QUrl SettingsController::contactPageUrl() const
{
    return sitePage(QStringLiteral("contact"), QStringLiteral("app=vostrand&platform=linux"));
}

QUrl SettingsController::issueReportUrl() const
{
    // In a mailto link a question mark starts the headers, an ampersand adds another, a comma adds
    // a recipient, and a percent sign could encode any of these.
    const QString address = m_services.links.supportEmail.trimmed();
    // A build setting, but still nothing that could add headers or recipients to the message.
    if (address.isEmpty() || address.contains(u'?') || address.contains(u'&') || address.contains(u'%')
        || address.contains(u',') || !address.contains(u'@'))
        return {};
    // The subject is already percent-encoded. Strict parsing makes a malformed address an invalid
    // URL instead of repairing it, and open() then drops it.
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=Vostrand%20bug%20report%20(Linux)"),
                QUrl::StrictMode);
}

QUrl SettingsController::privacyPolicyUrl() const
{
    return sitePage(QStringLiteral("privacy/vostrand"));
}

QUrl SettingsController::termsUrl() const
{
    return sitePage(QStringLiteral("terms/vostrand"));
}

// The common exit for all links. The URL builders return an empty URL when their setting is
// unusable, and this test turns that into no action.
void SettingsController::open(const QUrl& url)
{
    if (url.isValid() && !url.isEmpty())
        m_services.urlOpener.openUrl(url);
}

// ------------------------------------------------------------------------------------------------ Updates, About

bool SettingsController::betaUpdatesEnabled() const
{
    return storedBool(m_services.settings.store(), Keys::updatesBetaEnabled, false);
}

void SettingsController::setBetaUpdatesEnabled(bool enabled)
{
    // Fetched before the write so that the signal marks a real change. The event is recorded on
    // each call, and a check starts only when switching on, after the choice has been stored.
    const bool was = betaUpdatesEnabled();
    m_services.settings.store().setValue(Keys::updatesBetaEnabled, enabled);
    if (was != enabled)
        emit betaUpdatesEnabledChanged();
    if (m_services.track)
        m_services.track(AnalyticsEvents::kBetaUpdatesSettingChanged, {{QStringLiteral("enabled"), enabled}});
    if (enabled && m_services.updater)
        m_services.updater->checkForUpdates();
}

void SettingsController::checkForUpdates()
{
    if (m_services.updater && m_services.updater->canCheckForUpdates())
        m_services.updater->checkForUpdates();
}

void SettingsController::setShowResetConfirm(bool show)
{
    if (m_showResetConfirm == show)
        return;
    m_showResetConfirm = show;
    emit showResetConfirmChanged();
}

void SettingsController::performReset()
{
    setShowResetConfirm(false);
    if (m_resetting)
        return;
    // Must be set before runReset() starts. Without an account that coroutine never suspends and
    // clears the flag before it returns, so setting it afterwards would leave the reset marked as
    // running.
    m_resetting = true;
    emit isResettingChanged();
    if (m_services.track)
        m_services.track(AnalyticsEvents::kSettingsResetLocalData, {});
    runReset();
}

QCoro::Task<> SettingsController::runReset()
{
    QPointer<SettingsController> self(this);
    if (Account* account = m_services.account) {
        // The account may be destroyed while the sign-out is pending, and reset() is called on it
        // next, so it gets its own guard. After that second await it is no longer used and only
        // the controller is checked.
        QPointer<Account> guard(account);
        auto signOut = account->signOut();
        co_await signOut;
        if (!self || !guard)
            co_return;
        auto reset = account->reset();
        co_await reset;
        if (!self)
            co_return;
    }
    // Local state is cleared only once the account steps are over; with no account the reset
    // starts here.
    m_services.settings.setHasCompletedOnboarding(false);
    if (m_services.eraseLocalData)
        m_services.eraseLocalData();
    // The close request goes out while isResetting() is still true; resetFinished() comes last,
    // when it is already false.
    emit closeRequested();
    m_resetting = false;
    emit isResettingChanged();
    emit resetFinished();
}

// Version "1.4" with build "212" reads "1.4 (212)".
QString SettingsController::versionText() const
{
    return m_services.version + QStringLiteral(" (") + m_services.build + u')';
}

void SettingsController::openWebsite()
{
    // The joined page serves only as a test that the site has a scheme and a host; what opens is
    // the configured address itself.
    if (!sitePage({}).isEmpty())
        open(m_services.links.site);
}

} // namespace vostrand
