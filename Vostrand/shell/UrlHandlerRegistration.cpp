#include "Vostrand/shell/UrlHandlerRegistration.h"

#include "Platform/HomeFolder.h"
#include "Vostrand/drivewatch/AutostartEntry.h"
#include "Vostrand/shell/DesktopEntryTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace vostrand {

UrlHandlerRegistration::Dependencies UrlHandlerRegistration::standard()
{
    Dependencies dependencies;
    dependencies.executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    if (!data.empty())
        dependencies.applicationsFolder = QFile::decodeName(data.c_str()) + QStringLiteral("/applications");
    dependencies.searchFolders << dependencies.applicationsFolder;
    QString systemFolders = qEnvironmentVariable("XDG_DATA_DIRS");
    if (systemFolders.isEmpty())
        systemFolders = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& folder : systemFolders.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dependencies.searchFolders << folder + QStringLiteral("/applications");
    dependencies.xdgMime = [](const QStringList& arguments) -> std::optional<QString> {
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("xdg-mime"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            process.kill();
            return std::nullopt;
        }
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    };
    return dependencies;
}

UrlHandlerRegistration::UrlHandlerRegistration(Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
}

QString UrlHandlerRegistration::execArgument(const QString& program)
{
    // Quoted only when it must be: xdg-open outside a desktop session takes the first word of Exec as it stands.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,@:=-]+$"));
    return plain.match(program).hasMatch() ? program : AutostartEntry::execValue(program);
}

QString UrlHandlerRegistration::entryFor(const QString& executable)
{
    QString entry;
    for (const QString& line : QString::fromUtf8(desktopEntryTemplate).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("Exec=")))
            entry += QStringLiteral("Exec=") + execArgument(executable) + QStringLiteral(" %u");
        else
            entry += line;
        entry += QLatin1Char('\n');
    }
    return entry.trimmed() + QLatin1Char('\n');
}

QString UrlHandlerRegistration::programOfExec(const QString& exec)
{
    // The file format's string escapes first, then the quoting of the first argument, then "%%".
    const QString text = AutostartEntry::unescapedValue(exec);
    if (!text.startsWith(QLatin1Char('"')))
        return text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    QString program;
    for (qsizetype i = 1; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c == QLatin1Char('"'))
            return program.replace(QStringLiteral("%%"), QStringLiteral("%"));
        if (c == QLatin1Char('\\') && i + 1 < text.size())
            c = text.at(++i);
        program += c;
    }
    return {};
}

std::optional<QString> UrlHandlerRegistration::findEntry(const QString& desktopId) const
{
    // A desktop id names its file, with "-" standing for a sub-folder.
    if (desktopId.contains(QLatin1Char('/')) || !desktopId.endsWith(QStringLiteral(".desktop")))
        return std::nullopt;
    for (const QString& folder : m_deps.searchFolders) {
        for (const QString& name : {desktopId, QString(desktopId).replace(QLatin1Char('-'), QLatin1Char('/'))}) {
            QFile file(folder + QLatin1Char('/') + name);
            if (!folder.isEmpty() && file.open(QIODevice::ReadOnly))
                return QString::fromUtf8(file.read(256 * 1024));
        }
    }
    return std::nullopt;
}

bool UrlHandlerRegistration::programExists(const QString& program) const
{
    if (program.isEmpty())
        return false;
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

bool UrlHandlerRegistration::writeEntry() const
{
    if (m_deps.applicationsFolder.isEmpty() || !QDir().mkpath(m_deps.applicationsFolder))
        return false;
    const QString path = m_deps.applicationsFolder + QLatin1Char('/') + QLatin1String(entryName);
    const QByteArray content = entryFor(m_deps.executable).toUtf8();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content)
        return true;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

UrlHandlerRegistration::Outcome UrlHandlerRegistration::run(QString* detail) const
{
    if (m_deps.executable.isEmpty() || m_deps.executable.contains(QLatin1Char('\n'))
        || m_deps.executable.contains(QLatin1Char('\r')) || !m_deps.xdgMime)
        return Outcome::failed;
    const QString current = m_deps.xdgMime({QStringLiteral("query"), QStringLiteral("default"),
                                            QLatin1String(scheme)})
                                .value_or(QString());
    if (!current.isEmpty()) {
        const auto entry = findEntry(current);
        const QString program = entry ? programOfExec(AutostartEntry::entryValue(*entry, QStringLiteral("Exec")).value_or(QString())) : QString();
        if (detail)
            *detail = program.isEmpty() ? current : current + QStringLiteral(" (") + program + QLatin1Char(')');
        if (entry && QFileInfo(program).canonicalFilePath() == QFileInfo(m_deps.executable).canonicalFilePath()
            && !program.isEmpty()) {
            // Ours: an entry of an older form (a quoted Exec xdg-open cannot run) is brought up to date.
            if (current == QLatin1String(entryName) && *entry != entryFor(m_deps.executable))
                writeEntry();
            return Outcome::alreadyOurs;
        }
        if (entry && programExists(program))
            return Outcome::otherProgram;
    }
    if (!writeEntry())
        return Outcome::failed;
    if (!m_deps.xdgMime({QStringLiteral("default"), QLatin1String(entryName), QLatin1String(scheme)}))
        return Outcome::failed;
    // Helps desktops that read the cache of handlers; nothing depends on it.
    QProcess::execute(QStringLiteral("update-desktop-database"), {QStringLiteral("-q"), m_deps.applicationsFolder});
    return Outcome::registered;
}

} // namespace vostrand
