#include "Vostrand/shell/settings/DiagnosticsPreference.h"

#include "Vostrand/core/SettingsKeys.h"
#include "Vostrand/core/SettingsStore.h"

namespace vostrand {

bool DiagnosticsPreference::isEnabled(const SettingsStore& store)
{
    const auto stored = store.value(SettingsKeys::diagnosticsEnabled);
    return !stored || stored->typeId() != QMetaType::Bool || stored->toBool();
}

} // namespace vostrand
