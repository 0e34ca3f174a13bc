/*
 * Decides from stored Booleans whether error reports may be recorded and whether they may be sent.
 * Reads pass through storedBool(), which takes its own reference to the current store under the
 * lock and queries it after the lock is released. An explicit choice outranks the region answer;
 * with neither, recording is on and sending is off.
 */
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"

#include "Platform/MemoryKeyValueStore.h"

namespace tolvane {

ErrorTelemetryConsent& ErrorTelemetryConsent::shared()
{
    // Leaked: logging threads may read it while the process exits.
    static auto* consent = new ErrorTelemetryConsent(std::make_shared<platform::MemoryKeyValueStore>());
    return *consent;
}

ErrorTelemetryConsent::ErrorTelemetryConsent(std::shared_ptr<platform::KeyValueStore> store)
    : m_store(std::move(store))
{
}

// Values in the earlier store aren't carried over, and listeners aren't told of the change.
void ErrorTelemetryConsent::useStore(std::shared_ptr<platform::KeyValueStore> store)
{
    const std::lock_guard guard(m_lock);
    m_store = std::move(store);
}

std::shared_ptr<platform::KeyValueStore> ErrorTelemetryConsent::store() const
{
    const std::lock_guard guard(m_lock);
    // Returning a copy keeps the store alive for a caller while useStore() swaps it.
    return m_store;
}

std::optional<bool> ErrorTelemetryConsent::storedBool(const QString& key) const
{
    const auto value = store()->value(key);
    if (!value || value->typeId() != QMetaType::Bool)
        return std::nullopt;
    return value->toBool();
}

bool ErrorTelemetryConsent::isEnabled() const
{
    if (const auto choice = storedChoice())
        return *choice;
    // An empty optional also differs from true, so an unknown region counts as enabled.
    return cachedIsEU() != true;
}

void ErrorTelemetryConsent::setEnabled(bool enabled)
{
    store()->setValue(Keys::enabled, enabled);
    if (enabled)
        return;
    // Listeners run from a copy, so one may add or remove listeners without deadlocking on m_lock.
    // One removed after the copy is taken still runs this time.
    std::vector<Listener> listeners;
    {
        const std::lock_guard guard(m_lock);
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        listener();
}

std::optional<bool> ErrorTelemetryConsent::storedChoice() const
{
    return storedBool(Keys::enabled);
}

bool ErrorTelemetryConsent::shouldShowOptOutNote() const
{
    return storedBool(Keys::optOutShown) != true;
}

void ErrorTelemetryConsent::markOptOutNoteShown()
{
    store()->setValue(Keys::optOutShown, true);
}

std::optional<bool> ErrorTelemetryConsent::cachedIsEU() const
{
    return storedBool(Keys::resolvedIsEU);
}

void ErrorTelemetryConsent::storeRegionAnswer(bool isEU)
{
    store()->setValue(Keys::resolvedIsEU, isEU);
}

bool ErrorTelemetryConsent::mayUpload() const
{
    if (const auto choice = storedChoice())
        return *choice;
    const auto isEU = cachedIsEU();
    // Unlike in isEnabled(), an unknown region gives false here.
    return isEU.has_value() && !*isEU;
}

int ErrorTelemetryConsent::addWithdrawalListener(Listener listener)
{
    const std::lock_guard guard(m_lock);
    const int id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void ErrorTelemetryConsent::removeWithdrawalListener(int id)
{
    const std::lock_guard guard(m_lock);
    // An unknown id removes nothing.
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

} // namespace tolvane
