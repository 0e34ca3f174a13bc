#include "Vostrand/settings/SettingsKeyValueStore.h"

#include "Vostrand/settings/SettingsStore.h"

#include <QSettings>

namespace vostrand {

SettingsKeyValueStore::SettingsKeyValueStore(const QString& filePath)
    : m_settings(SettingsStore::openFile(filePath))
{
    // Without a thread, the update event a write posts is dropped: sync() below already wrote.
    m_settings->moveToThread(nullptr);
}

SettingsKeyValueStore::~SettingsKeyValueStore() = default;

std::optional<QVariant> SettingsKeyValueStore::value(const QString& key) const
{
    const std::lock_guard guard(m_lock);
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

void SettingsKeyValueStore::setValue(const QString& key, const QVariant& value)
{
    const std::lock_guard guard(m_lock);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsKeyValueStore::remove(const QString& key)
{
    const std::lock_guard guard(m_lock);
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    m_settings->sync();
}

} // namespace vostrand
