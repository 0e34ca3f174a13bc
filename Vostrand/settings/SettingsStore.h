#pragma once

#include "Platform/OneShotTimer.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace vostrand {

class SettingsFile;

// The settings file as the GUI thread sees it: a JSON object whose values keep their types (a Boolean stays a
// Boolean, a number a number, a text a text), so the load rules can tell a wrong type from a right one.
//
// A value set here is in memory at once, for this store and every other in the process on the same file
// (SettingsFile). The disk is written off the GUI thread, so a busy disk never stalls a frame, and coalesced: a
// change is written once none followed it for `settle`, and at the latest `longest` after the first unwritten one,
// so a slider's drag writes once after it settles. Nothing set is lost at the end: the quit's first stage (a quit from
// any path, also SIGTERM through QuitOnTermination) calls flush(), and the store's destruction writes what is left,
// on the calling thread. Without an application object (no event loop to wait in) every change is written at once.
//
// The folder is made 0700 and the file 0600; every write replaces the file atomically. A file that cannot be parsed
// loads as empty and stays untouched until the first write replaces it. Main thread only, like its owner.
class SettingsStore {
public:
    struct Options {
        std::chrono::milliseconds settle {500};
        std::chrono::milliseconds longest {2000};
        // Qt timers when empty.
        platform::OneShotTimerFactory timers;
    };

    explicit SettingsStore(const QString& filePath);
    SettingsStore(const QString& filePath, Options options);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME/Vostrand/settings.json, with ~/.config when the variable is unset or not absolute.
    static QString defaultFilePath();

    QString filePath() const;
    // False when the file existed but was not a JSON object.
    bool loadedCleanly() const;

    // Nothing when the key is absent.
    std::optional<QVariant> value(QLatin1String key) const;
    bool contains(QLatin1String key) const;
    // Every stored key and value as memory holds them.
    QVariantMap values() const;
    void setValue(QLatin1String key, const QVariant& value);
    // Removing an absent key writes nothing.
    void remove(QLatin1String key);

    // Writes what is unwritten now, on this thread, and returns once it is on disk (or the write failed).
    void flush();
    // Files this process has written to this path so far.
    std::uint64_t writeCount() const;

private:
    void scheduleWrite();
    void writeInBackground();

    std::shared_ptr<SettingsFile> m_file;
    Options m_options;
    std::unique_ptr<platform::OneShotTimer> m_settleTimer;
    std::unique_ptr<platform::OneShotTimer> m_longestTimer;
};

} // namespace vostrand
