/*
 * Reads the stored switch as off only for a real bool false; a string "false" still counts as on.
 */
#include "Vostrand/shell/settings/DiagnosticsPreference.h"

#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"

namespace vostrand {

bool DiagnosticsPreference::isEnabled(const SettingsStore& store)
{
    const auto stored = store.value(SettingsKeys::diagnosticsEnabled);
    return !stored || stored->typeId() != QMetaType::Bool || stored->toBool();
}

} // namespace vostrand
