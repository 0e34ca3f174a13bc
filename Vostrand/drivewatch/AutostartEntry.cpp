/*
 * Reads, writes and deletes the one desktop file that turns login start on or off, and converts
 * program paths to and from its Exec= value. write() builds its text through execValue(), and
 * isEnabled() looks lines up through entryValue(). The path is the only state, so the answers come
 * from the disk each time. programOfExec() undoes execValue() in reverse: first the format's
 * escapes, then the quoting. An empty path counts as not enabled, cannot be written and is already
 * removed.
 */
#include "Vostrand/drivewatch/AutostartEntry.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vostrand {

// The first match in the group wins, and a key with nothing after its equals sign gives an empty
// string, not none. Keys compare exactly, so #Hidden=true does not answer for Hidden.
std::optional<QString> AutostartEntry::entryValue(const QString& content, const QString& key)
{
    bool inGroup = false;
    for (const QString& raw : content.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || equals < 0 || line.left(equals).trimmed() != key)
            continue;
        return line.mid(equals + 1).trimmed();
    }
    return std::nullopt;
}

QString AutostartEntry::defaultPath()
{
    const std::string config = platform::xdgFolder(platform::XdgFolder::config);
    return config.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(config + "/autostart/vostrand.desktop"));
}

AutostartEntry::AutostartEntry(QString path)
    : m_path(std::move(path))
{
}

bool AutostartEntry::isEnabled() const
{
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QString content = QString::fromUtf8(file.readAll());
    if (entryValue(content, QStringLiteral("Hidden")) == QStringLiteral("true"))
        return false;
    // An absent key yields none, which differs from "false", so an entry without this line counts
    // as enabled.
    return entryValue(content, QStringLiteral("X-GNOME-Autostart-enabled")) != QStringLiteral("false");
}

QString AutostartEntry::unescapedValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\') || i + 1 == value.size()) {
            out += value.at(i);
            continue;
        }
        // Stepping past the partner here keeps an escaped backslash from starting another escape:
        // two backslashes and an s give one backslash and an s, not a space.
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

// For a$b the quoting gives "a\$b", and the second pass doubles the backslash to "a\\$b". A single
// backslash in the path ends up as four.
QString AutostartEntry::execValue(const QString& program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The string escapes of the file format come on top of the quoting.
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

std::optional<QString> AutostartEntry::programOfExec(const QString& value)
{
    const QString quoted = unescapedValue(value);
    if (quoted.size() < 2 || !quoted.startsWith(QLatin1Char('"')) || !quoted.endsWith(QLatin1Char('"')))
        return std::nullopt;
    QString program;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        QChar c = quoted.at(i);
        // The bound keeps the closing quote from being taken as an escaped character.
        if (c == QLatin1Char('\\') && i + 2 < quoted.size())
            c = quoted.at(++i);
        else if (c == QLatin1Char('"'))
            return std::nullopt;
        else if (c == QLatin1Char('%') && i + 2 < quoted.size() && quoted.at(i + 1) == QLatin1Char('%'))
            ++i;
        program += c;
    }
    return program;
}

bool AutostartEntry::write(const QString& executable) const
{
    // The folder must exist before the file is opened, as QSaveFile puts its temporary file next
    // to the target.
    if (m_path.isEmpty() || !platform::createFolders(QFile::encodeName(QFileInfo(m_path).absolutePath()).toStdString()))
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Vostrand\n"
                                           "Comment=Watches how full your drives are\n"
                                           "Exec=%1\n"
                                           "Icon=vostrand\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(execValue(executable));
    file.write(content.toUtf8());
    // commit() also fails after an earlier write error, so this one result covers both steps; on
    // failure the old file stays.
    return file.commit();
}

bool AutostartEntry::remove() const
{
    if (m_path.isEmpty())
        return true;
    // QFile::remove() also fails when there was no file, and the second test turns that case into
    // success.
    return QFile::remove(m_path) || !QFileInfo::exists(m_path);
}

} // namespace vostrand
