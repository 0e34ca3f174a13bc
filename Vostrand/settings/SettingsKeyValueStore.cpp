/*
 * Passes each call to the shared SettingsFile and, after a change, asks that file's own thread to
 * write.
 */
#include "Vostrand/settings/SettingsKeyValueStore.h"

#include "Vostrand/settings/SettingsFile.h"

namespace vostrand {

SettingsKeyValueStore::SettingsKeyValueStore(const QString& filePath)
    : m_file(SettingsFile::open(filePath))
{
}

SettingsKeyValueStore::~SettingsKeyValueStore() = default;

std::optional<QVariant> SettingsKeyValueStore::value(const QString& key) const
{
    return m_file->value(key);
}

void SettingsKeyValueStore::setValue(const QString& key, const QVariant& value)
{
    m_file->setValue(key, value);
    m_file->writeLater();
}

void SettingsKeyValueStore::remove(const QString& key)
{
    // Removing an absent key changes nothing, so no write is requested.
    if (m_file->remove(key))
        m_file->writeLater();
}

} // namespace vostrand
