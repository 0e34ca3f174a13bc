#pragma once

#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <QHash>

#include <mutex>

namespace tolvane {

// A storage that lives as long as the instance. One mutex guards the items, held only for each map access.
class InMemoryStorage final : public TolvaneAccountDataStorage {
public:
    void setData(const QByteArray& data, const QString& key) override;
    ReadResult readData(const QString& key) const override;
    void deleteData(const QString& key) override;

private:
    mutable std::mutex m_lock;
    QHash<QString, QByteArray> m_store;
};

} // namespace tolvane
