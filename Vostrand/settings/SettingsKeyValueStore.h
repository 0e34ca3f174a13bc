#pragma once

#include "Platform/KeyValueStore.h"

#include <memory>

namespace vostrand {

class SettingsFile;

// The settings file as a platform::KeyValueStore for code off the GUI thread (the error-report consent and region
// answer). It shares the in-process copy of the file with SettingsStore (SettingsFile), so a value set through
// either is read through the other at once. A write goes to disk on the file's own thread right after, never on
// the caller's (the settings window sets the consent from the GUI thread), and before the process exits.
//
// Threads: any. Never logs.
class SettingsKeyValueStore final : public platform::KeyValueStore {
public:
    explicit SettingsKeyValueStore(const QString& filePath);
    ~SettingsKeyValueStore() override;

    std::optional<QVariant> value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::shared_ptr<SettingsFile> m_file;
};

} // namespace vostrand
