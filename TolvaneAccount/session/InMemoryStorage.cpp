/*
 * Keeps byte arrays by key in a hash in memory; a read tells a missing key from a stored empty
 * value by its status.
 */
#include "TolvaneAccount/session/InMemoryStorage.h"

namespace tolvane {

void InMemoryStorage::setData(const QByteArray& data, const QString& key)
{
    std::lock_guard lock(m_lock);
    m_store.insert(key, data);
}

TolvaneAccountDataStorage::ReadResult InMemoryStorage::readData(const QString& key) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_store.constFind(key);
    if (found == m_store.constEnd())
        return {ReadStatus::absent, {}};
    return {ReadStatus::present, *found};
}

void InMemoryStorage::deleteData(const QString& key)
{
    std::lock_guard lock(m_lock);
    // Removing a key that is not there changes nothing.
    m_store.remove(key);
}

} // namespace tolvane
