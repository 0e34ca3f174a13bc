/*
 * Decides from two stored settings whether verbose logging resumes at launch, and clears the
 * switch when its time fails the test.
 */
#include "Vostrand/shell/VerboseAtLaunch.h"

#include "Vostrand/diagnostics/DiagnosticVerboseWindow.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"

#include <cmath>

namespace vostrand {

bool verboseAtLaunch(SettingsStore& store, std::chrono::system_clock::time_point now)
{
    const auto enabled = store.value(SettingsKeys::verboseDiagnosticsEnabled);
    // Only a stored bool counts: a string "true" also ends here, with nothing written.
    if (!enabled || enabled->typeId() != QMetaType::Bool || !enabled->toBool())
        return false;
    const auto at = store.value(SettingsKeys::verboseDiagnosticsEnabledAt);
    bool isNumber = false;
    // A bool would convert to 1 or 0, so it is excluded by type; a missing time leaves isNumber
    // false.
    const double enabledAt = at && at->typeId() != QMetaType::Bool ? at->toDouble(&isNumber) : 0.0;
    const double age = std::chrono::duration<double>(now.time_since_epoch()).count() - enabledAt;
    // A time in the future (the clock was set back) has no age to trust either.
    if (isNumber && std::isfinite(enabledAt) && age >= 0
        && age < static_cast<double>(DiagnosticVerboseWindow::maxDuration.count()))
        return true;
    // Only the switch is cleared; the stored time stays.
    store.setValue(SettingsKeys::verboseDiagnosticsEnabled, false);
    return false;
}

} // namespace vostrand
