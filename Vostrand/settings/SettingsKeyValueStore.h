#pragma once

#include "Platform/KeyValueStore.h"

#include <memory>
#include <mutex>

class QSettings;

namespace vostrand {

// The settings file as a platform::KeyValueStore for code off the GUI thread (the error-report consent and region
// answer). It opens the same file as SettingsStore; both share one in-process copy of its data, so a value written
// through either is seen by the other at once, and each write reaches the disk before it returns.
//
// Threads: any. One lock around its own QSettings, which is detached from every thread so that no deferred write
// event ever runs behind the lock's back. Never logs.
class SettingsKeyValueStore final : public platform::KeyValueStore {
public:
    explicit SettingsKeyValueStore(const QString& filePath);
    ~SettingsKeyValueStore() override;

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex m_lock;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace vostrand
