#pragma once

#include "Platform/KeyValueStore.h"

#include <QHash>

#include <mutex>

namespace platform {

// A KeyValueStore that lives only in memory (tests, and the error telemetry before the application hands it the
// settings file). Thread-safe under one short lock.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex m_lock;
    QHash<QString, QVariant> m_values;
};

} // namespace platform
