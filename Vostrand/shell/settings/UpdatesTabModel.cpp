/*
 * Backs the beta switch and the check button of the Updates tab. The switch lives in the settings
 * store and is read from there each time, so no copy here can go stale; checks are passed on to
 * the update provider.
 */
#include "Vostrand/shell/settings/UpdatesTabModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/settings/StoredValue.h"
#include "Vostrand/shell/updates/UpdateProvider.h"

namespace vostrand {

UpdatesTabModel::UpdatesTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

UpdatesTabModel::~UpdatesTabModel() = default;

bool UpdatesTabModel::betaUpdatesEnabled() const
{
    const auto stored = m_services.store.value(SettingsKeys::updatesBetaEnabled);
    // An absent key and a value that does not read as a boolean both count as off.
    return stored && StoredValue::boolean(*stored).value_or(false);
}

void UpdatesTabModel::setBetaUpdatesEnabled(bool enabled)
{
    // Read before the write; afterwards the old and new values would match and no change would be
    // signalled.
    const bool was = betaUpdatesEnabled();
    m_services.store.setValue(SettingsKeys::updatesBetaEnabled, enabled);
    if (was != enabled)
        emit betaUpdatesEnabledChanged();
    if (m_services.track)
        m_services.track(AnalyticsEvents::kBetaUpdatesSettingChanged, {{QStringLiteral("enabled"), enabled}});
    // This must follow the write, so that a provider reading the key from the store already sees
    // the beta channel allowed.
    if (enabled && m_services.updater)
        m_services.updater->checkForUpdates();
}

void UpdatesTabModel::checkForUpdates()
{
    if (m_services.updater && m_services.updater->canCheckForUpdates())
        m_services.updater->checkForUpdates();
}

} // namespace vostrand
