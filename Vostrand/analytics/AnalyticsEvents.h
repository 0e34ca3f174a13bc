/*
 * Holds the event names as shared QString constants. A model passes one to its tracker along with
 * a property map; CollectorModel, for example, sends kFilesTrashedBulk with a count, a byte total
 * and a mode. Each constant is an inline variable, so the source files that include it share one
 * object, and QStringLiteral lays out its text at compile time, so copying a name into a queued
 * event copies no characters. The lifecycle names "$app_opened" and "$app_closed" are not in this
 * list: HttpAnalyticsClient spells them itself.
 */
#pragma once

#include <QString>

// Every event name the app sends, in one place: the dashboards key on these strings, so a rename here is a rename
// there.
namespace vostrand::AnalyticsEvents {

// Only the quoted text leaves the app. Renaming a constant changes nothing for the dashboards,
// while changing its text starts a new event there.
inline const QString kAppFirstOpened = QStringLiteral("app_first_opened");
inline const QString kAppRelaunched = QStringLiteral("app_relaunched");
inline const QString kAppUpdated = QStringLiteral("app_updated");
inline const QString kUpdateInstalled = QStringLiteral("update_installed");

inline const QString kScanStarted = QStringLiteral("scan_started");
inline const QString kScanTurboSkipped = QStringLiteral("scan_turbo_skipped");
inline const QString kScanCompleted = QStringLiteral("scan_completed");
inline const QString kScanFailed = QStringLiteral("scan_failed");
inline const QString kScanCancelled = QStringLiteral("scan_cancelled");
inline const QString kScanCacheHit = QStringLiteral("scan_cache_hit");
inline const QString kScanCacheMiss = QStringLiteral("scan_cache_miss");

inline const QString kFdaPromptViewed = QStringLiteral("fda_prompt_viewed");
inline const QString kFdaRecheckClicked = QStringLiteral("fda_recheck_clicked");
inline const QString kFdaOpenSettingsClicked = QStringLiteral("fda_open_settings_clicked");
inline const QString kFdaGranted = QStringLiteral("fda_granted");

inline const QString kLoginScreenShown = QStringLiteral("login_screen_shown");
inline const QString kOnboardingCompleted = QStringLiteral("onboarding_completed");
inline const QString kSignInCompleted = QStringLiteral("sign_in_completed");
inline const QString kAuthStarted = QStringLiteral("auth_started");
inline const QString kAuthCompleted = QStringLiteral("auth_completed");
inline const QString kAuthFailed = QStringLiteral("auth_failed");

inline const QString kCollectorItemAdded = QStringLiteral("collector_item_added");
// Sent once for each finished removal, permanent deletion included; the "mode" property tells the
// two apart. Its "count" is the number of targets asked for, not the number that succeeded: 5
// targets with 2 failures still report 5.
inline const QString kFilesTrashedBulk = QStringLiteral("files_trashed_bulk");
inline const QString kDuplicatesScanStarted = QStringLiteral("duplicates_scan_started");
inline const QString kDuplicatesScanCompleted = QStringLiteral("duplicates_scan_completed");
inline const QString kDuplicatesScanCancelled = QStringLiteral("duplicates_scan_cancelled");
inline const QString kDuplicatesTrashed = QStringLiteral("duplicates_trashed");
inline const QString kDuplicatesTrashedAll = QStringLiteral("duplicates_trashed_all");

inline const QString kSettingsViewed = QStringLiteral("settings_viewed");
inline const QString kSettingsResetLocalData = QStringLiteral("settings_reset_local_data");
inline const QString kVerboseDiagnosticsChanged = QStringLiteral("verbose_diagnostics_changed");
inline const QString kBetaUpdatesSettingChanged = QStringLiteral("beta_updates_setting_changed");

inline const QString kGaugelingEnabled = QStringLiteral("gaugeling_enabled");
inline const QString kGaugelingDisabled = QStringLiteral("gaugeling_disabled");
inline const QString kGaugelingTickSkipped = QStringLiteral("gaugeling_tick_skipped");
inline const QString kGaugelingAlertRaised = QStringLiteral("gaugeling_alert_raised");
inline const QString kGaugelingAlertTapped = QStringLiteral("gaugeling_alert_tapped");
inline const QString kGaugelingPermissionDenied = QStringLiteral("gaugeling_permission_denied");
inline const QString kGaugelingLaunchAtLoginAutoEnabled = QStringLiteral("gaugeling_launch_at_login_auto_enabled");

} // namespace vostrand::AnalyticsEvents
