#include "Platform/MemoryKeyValueStore.h"

namespace platform {

std::optional<QVariant> MemoryKeyValueStore::value(const QString& key) const
{
    const std::lock_guard guard(m_lock);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

void MemoryKeyValueStore::setValue(const QString& key, const QVariant& value)
{
    const std::lock_guard guard(m_lock);
    m_values.insert(key, value);
}

void MemoryKeyValueStore::remove(const QString& key)
{
    const std::lock_guard guard(m_lock);
    m_values.remove(key);
}

} // namespace platform
