#pragma once

#include <QLatin1String>

// The keys of the settings store. User preferences begin "settings.", the application's own markers "vostrand.";
// the analytics layer reads and writes analyticsOptOut under the same key.
namespace vostrand::SettingsKeys {

inline constexpr QLatin1String appearance {"settings.appearance"};
inline constexpr QLatin1String showHiddenFiles {"settings.showHiddenFiles"};
inline constexpr QLatin1String hideSystemRootFolders {"settings.hideSystemRootFolders"};
inline constexpr QLatin1String maxScanDepth {"settings.maxScanDepth"};
inline constexpr QLatin1String analyticsOptOut {"vostrand.analyticsOptOut"};
inline constexpr QLatin1String colorMode {"settings.colorMode"};
inline constexpr QLatin1String viewMode {"settings.viewMode"};
inline constexpr QLatin1String hasCompletedOnboarding {"onboarding.completed"};
inline constexpr QLatin1String useTurboScan {"settings.useTurboScan"};
inline constexpr QLatin1String lastScanBookmark {"settings.lastScanBookmark"};
inline constexpr QLatin1String totalBytesFreed {"settings.totalBytesFreed"};
inline constexpr QLatin1String gaugelingEnabled {"settings.gaugelingEnabled"};
inline constexpr QLatin1String gaugelingSchedule {"settings.gaugelingSchedule"};
inline constexpr QLatin1String gaugelingThreshold {"settings.gaugelingThreshold"};
inline constexpr QLatin1String gaugelingVolumes {"settings.gaugelingVolumes"};
inline constexpr QLatin1String gaugelingPluggedOnly {"settings.gaugelingPluggedOnly"};
inline constexpr QLatin1String gaugelingQuietHoursEnabled {"settings.gaugelingQuietHoursEnabled"};
inline constexpr QLatin1String gaugelingQuietHoursStart {"settings.gaugelingQuietHoursStart"};
inline constexpr QLatin1String gaugelingQuietHoursEnd {"settings.gaugelingQuietHoursEnd"};
inline constexpr QLatin1String gaugelingLastAlertedAt {"settings.gaugelingLastAlertedAt"};
inline constexpr QLatin1String recentScans {"settings.recentScans"};
inline constexpr QLatin1String lastKnownVersion {"vostrand.lastKnownVersion"};
inline constexpr QLatin1String updatesBetaEnabled {"vostrand.updates.betaEnabled"};
inline constexpr QLatin1String diagnosticsEnabled {"vostrand.diagnosticsEnabled"};
inline constexpr QLatin1String verboseDiagnosticsEnabled {"vostrand.verboseDiagnosticsEnabled"};
// When verbose logging was switched on: seconds since the Unix epoch, a number.
inline constexpr QLatin1String verboseDiagnosticsEnabledAt {"vostrand.verboseDiagnosticsEnabledAt"};
inline constexpr QLatin1String analyticsDistinctID {"vostrand.analyticsDistinctID"};
inline constexpr QLatin1String installFirstOpenedAt {"vostrand.install_first_opened_at"};
// Set while a sign-out could not delete the stored session; the next launch signs out instead of restoring.
inline constexpr QLatin1String accountSignOutPending {"account.signOutPending"};

} // namespace vostrand::SettingsKeys
