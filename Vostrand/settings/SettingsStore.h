#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QSettings;

namespace vostrand {

// The settings file: QSettings over a JSON format of our own, so stored values keep their types (a Boolean stays a
// Boolean, a number a number, a text a text) and the load rules can tell a wrong type from a right one.
//
// The folder is made 0700 and the file 0600 (created empty before the first write, since the atomic writer keeps
// the mode of the file it replaces). Every write goes to disk atomically (a temporary file and a rename) before it
// returns. A file that cannot be parsed loads as empty and stays untouched until the first write replaces it.
// Main thread only, like its owner.
class SettingsStore {
public:
    explicit SettingsStore(const QString& filePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // $XDG_CONFIG_HOME/Vostrand/settings.json, with ~/.config when the variable is unset or not absolute.
    static QString defaultFilePath();
    // The settings file opened the way this store opens it (private folder and file, the JSON format). Another
    // QSettings on the same path in this process shares this one's data, so a write through either is seen by both.
    static std::unique_ptr<QSettings> openFile(const QString& filePath);

    QString filePath() const { return m_filePath; }
    // False when the file existed but was not a JSON object.
    bool loadedCleanly() const { return m_loadedCleanly; }

    // Nothing when the key is absent.
    std::optional<QVariant> value(QLatin1String key) const;
    bool contains(QLatin1String key) const;
    void setValue(QLatin1String key, const QVariant& value);
    // Removing an absent key writes nothing.
    void remove(QLatin1String key);

private:
    void write();

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
    bool m_loadedCleanly = true;
};

} // namespace vostrand
