/*
 * Backs the Privacy tab's switches for analytics, error reports and diagnostics, and opens its
 * pages. Switching error reports off can take two steps: while the opt-out note is due, the first
 * attempt only shows it, and keepSendingErrorReports() or turnOffErrorReports() settles the
 * matter. Verbose logging lives both in the settings store and in the log; the setter writes both,
 * while syncVerboseWithLog() copies the log's state back to the store.
 */
#include "Vostrand/shell/settings/PrivacyTabModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/settings/StoredValue.h"
#include "Vostrand/shell/settings/DiagnosticsPreference.h"

namespace vostrand {

namespace Keys = SettingsKeys;

PrivacyTabModel::PrivacyTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Read once and kept, so that setDiagnosticsEnabled() can tell a real change from a repeat.
    m_diagnosticsEnabled = DiagnosticsPreference::isEnabled(m_services.settings.store());
    connect(&m_services.settings, &AppSettings::analyticsOptOutChanged, this,
            &PrivacyTabModel::analyticsEnabledChanged);
}

PrivacyTabModel::~PrivacyTabModel() = default;

bool PrivacyTabModel::analyticsEnabled() const
{
    return !m_services.settings.analyticsOptOut();
}

void PrivacyTabModel::setAnalyticsEnabled(bool enabled)
{
    // The setting is stored as an opt-out, so the switch is inverted: enabled false stores true.
    // The callback, if set, gets the same inverted value.
    m_services.settings.setAnalyticsOptOut(!enabled);
    if (m_services.setAnalyticsOptedOut)
        m_services.setAnalyticsOptedOut(!enabled);
}

bool PrivacyTabModel::errorReportsEnabled() const
{
    // Without a consent reader the switch shows off.
    return m_services.consent.isEnabled && m_services.consent.isEnabled();
}

void PrivacyTabModel::setErrorReportsEnabled(bool enabled)
{
    const ErrorReportConsent& consent = m_services.consent;
    if (!consent.setEnabled)
        return;
    // Nothing is written to the consent yet; the choice waits for the answer to the note.
    if (!enabled && consent.shouldShowOptOutNote && consent.shouldShowOptOutNote()) {
        setShowOptOutNote(true);
        // The switch was flipped by the user: tell it to show the consent's value again.
        emit errorReportsEnabledChanged();
        return;
    }
    consent.setEnabled(enabled);
    emit errorReportsEnabledChanged();
}

void PrivacyTabModel::keepSendingErrorReports()
{
    // The consent itself needs no write here, as the first attempt left it unchanged.
    if (m_services.consent.markOptOutNoteShown)
        m_services.consent.markOptOutNoteShown();
    setShowOptOutNote(false);
}

void PrivacyTabModel::turnOffErrorReports()
{
    // Writes directly instead of going through setErrorReportsEnabled(), which could ask for the
    // note again.
    if (m_services.consent.setEnabled)
        m_services.consent.setEnabled(false);
    if (m_services.consent.markOptOutNoteShown)
        m_services.consent.markOptOutNoteShown();
    emit errorReportsEnabledChanged();
    setShowOptOutNote(false);
}

void PrivacyTabModel::setShowOptOutNote(bool show)
{
    if (m_showOptOutNote == show)
        return;
    m_showOptOutNote = show;
    emit showOptOutNoteChanged();
}

void PrivacyTabModel::setDiagnosticsEnabled(bool enabled)
{
    // Stored only: nothing else reads it while the application runs.
    m_services.settings.store().setValue(Keys::diagnosticsEnabled, enabled);
    if (m_diagnosticsEnabled == enabled)
        return;
    m_diagnosticsEnabled = enabled;
    emit diagnosticsEnabledChanged();
}

bool PrivacyTabModel::verboseDiagnosticsEnabled() const
{
    const auto stored = m_services.settings.store().value(Keys::verboseDiagnosticsEnabled);
    // An absent value, or one that cannot be read as a boolean, counts as off.
    return stored && StoredValue::boolean(*stored).value_or(false);
}

void PrivacyTabModel::setVerboseDiagnosticsEnabled(bool enabled)
{
    storeVerbose(enabled);
    m_services.log.setVerboseEnabled(enabled);
    if (m_services.track)
        m_services.track(AnalyticsEvents::kVerboseDiagnosticsChanged, {{QStringLiteral("enabled"), enabled}});
}

void PrivacyTabModel::syncVerboseWithLog()
{
    // Neither sets the log nor records an event, since the log is the source here and the user
    // changed nothing.
    storeVerbose(m_services.log.isVerboseEnabled());
}

void PrivacyTabModel::storeVerbose(bool enabled)
{
    // Must be read before the write below; afterwards it would equal the new value, and the change
    // would go unnoticed.
    const bool was = verboseDiagnosticsEnabled();
    SettingsStore& store = m_services.settings.store();
    store.setValue(Keys::verboseDiagnosticsEnabled, enabled);
    if (!enabled) {
        // Dropping the time lets the next switch-on start a fresh period.
        store.remove(Keys::verboseDiagnosticsEnabledAt);
    } else if (!was || !store.contains(Keys::verboseDiagnosticsEnabledAt)) {
        // Kept from the first switch-on, so a re-sync while verbose runs does not extend the 24 hours.
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(m_services.clock->now().time_since_epoch());
        // Whole seconds since the clock's epoch. Switched on at 10:00 and re-synced at 15:00, the
        // stored time is still 10:00.
        store.setValue(Keys::verboseDiagnosticsEnabledAt, static_cast<qint64>(since.count()));
    }
    if (was != enabled)
        emit verboseDiagnosticsEnabledChanged();
}

void PrivacyTabModel::openContactPage()
{
    // The page openers ask for their link at each click, so none is kept in the model.
    SettingsLinks::open(m_services.urlOpener, m_services.links.contactPage());
}

void PrivacyTabModel::openIssueReport()
{
    SettingsLinks::open(m_services.urlOpener, m_services.links.issueReport());
}

void PrivacyTabModel::openPrivacyPolicy()
{
    SettingsLinks::open(m_services.urlOpener, m_services.links.privacyPolicy());
}

void PrivacyTabModel::openTerms()
{
    SettingsLinks::open(m_services.urlOpener, m_services.links.terms());
}

} // namespace vostrand
