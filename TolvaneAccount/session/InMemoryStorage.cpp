#include "TolvaneAccount/session/InMemoryStorage.h"

namespace tolvane {

void InMemoryStorage::setData(const QByteArray& data, const QString& key)
{
    std::lock_guard lock(m_lock);
    m_store.insert(key, data);
}

std::optional<QByteArray> InMemoryStorage::getData(const QString& key) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_store.constFind(key);
    return found == m_store.constEnd() ? std::nullopt : std::optional(*found);
}

void InMemoryStorage::deleteData(const QString& key)
{
    std::lock_guard lock(m_lock);
    m_store.remove(key);
}

} // namespace tolvane
