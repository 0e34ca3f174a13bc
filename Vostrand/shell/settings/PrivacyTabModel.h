#pragma once

#include "Platform/Clock.h"
#include "Vostrand/shell/settings/ErrorReportConsent.h"
#include "Vostrand/shell/settings/SettingsLinks.h"
#include "Vostrand/analytics/EventTracker.h"

#include <QObject>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>

namespace vostrand {

class AppSettings;
class DiagnosticLog;
class UrlOpener;

// The Privacy tab: the analytics and error-report consents with the error reports' opt-out note, the support and
// policy links, and the diagnostics and verbose-logging switches. The manual diagnostic report binds to its own flow.
//
// Stored switches (verbose) read their key or the default while the key is absent, never writing the default; a
// write stores at once and notifies only on a change. GUI thread only.
class PrivacyTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    Q_PROPERTY(bool analyticsEnabled READ analyticsEnabled WRITE setAnalyticsEnabled NOTIFY analyticsEnabledChanged)
    Q_PROPERTY(bool errorReportsEnabled READ errorReportsEnabled WRITE setErrorReportsEnabled
                   NOTIFY errorReportsEnabledChanged)
    Q_PROPERTY(bool showOptOutNote READ showOptOutNote NOTIFY showOptOutNoteChanged)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled
                   NOTIFY diagnosticsEnabledChanged)
    Q_PROPERTY(bool verboseDiagnosticsEnabled READ verboseDiagnosticsEnabled WRITE setVerboseDiagnosticsEnabled
                   NOTIFY verboseDiagnosticsEnabledChanged)

public:
    struct Services {
        AppSettings& settings;
        DiagnosticLog& log; // the verbose switch
        UrlOpener& urlOpener;
        EventTracker track {};
        std::function<void(bool)> setAnalyticsOptedOut {};
        ErrorReportConsent consent {};
        SettingsLinks links {};
        const platform::Clock* clock = &platform::Clock::system();
    };

    explicit PrivacyTabModel(Services services, QObject* parent = nullptr);
    ~PrivacyTabModel() override;

    bool analyticsEnabled() const;
    void setAnalyticsEnabled(bool enabled);
    bool errorReportsEnabled() const;
    // Switching off for the first time shows the note instead and changes nothing else.
    void setErrorReportsEnabled(bool enabled);
    bool showOptOutNote() const { return m_showOptOutNote; }
    Q_INVOKABLE void keepSendingErrorReports();
    Q_INVOKABLE void turnOffErrorReports();
    bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    void setDiagnosticsEnabled(bool enabled);
    bool verboseDiagnosticsEnabled() const;
    void setVerboseDiagnosticsEnabled(bool enabled);
    // Stores the log's own verbose state: its read ends a verbose period that has run out, so the switch shows the
    // real state. The window calls it on every showing.
    void syncVerboseWithLog();

    Q_INVOKABLE void openContactPage();
    Q_INVOKABLE void openIssueReport();
    Q_INVOKABLE void openPrivacyPolicy();
    Q_INVOKABLE void openTerms();

signals:
    void analyticsEnabledChanged();
    void errorReportsEnabledChanged();
    void showOptOutNoteChanged();
    void diagnosticsEnabledChanged();
    void verboseDiagnosticsEnabledChanged();

private:
    void storeVerbose(bool enabled);
    void setShowOptOutNote(bool show);

    Services m_services;
    bool m_showOptOutNote = false;
    bool m_diagnosticsEnabled = true;
};

} // namespace vostrand
