#pragma once

#include <QString>

#include <optional>

namespace vostrand {

// The XDG autostart file that starts the application at login: $XDG_CONFIG_HOME/autostart/vostrand.desktop.
// Enabled means the file exists, is not Hidden and does not say X-GNOME-Autostart-enabled=false. Removing touches
// only that one file. Writes are atomic (QSaveFile).
class AutostartEntry {
public:
    // The file in the user's config folder; empty when there is no home folder.
    static QString defaultPath();

    explicit AutostartEntry(QString path = defaultPath());

    const QString& path() const { return m_path; }
    bool isEnabled() const;
    // Writes the entry starting `executable` (an absolute path). False when the file cannot be written.
    bool write(const QString& executable) const;
    // True when the file is gone afterwards.
    bool remove() const;

    // Exec= value for one program path, quoted by the Desktop Entry rules: the argument in double quotes with \ " `
    // and $ escaped, % as %%, then the string escapes of the file format.
    static QString execValue(const QString& program);
    // A string value with the file format's escapes (\s, \n, \t, \r, \\) undone.
    static QString unescapedValue(const QString& value);
    // The value of `key` in the [Desktop Entry] group of a desktop file's text; none when absent.
    static std::optional<QString> entryValue(const QString& content, const QString& key);
    // The program path back from an Exec= value written by execValue(); none when it is not one quoted argument.
    static std::optional<QString> programOfExec(const QString& value);

private:
    QString m_path;
};

} // namespace vostrand
