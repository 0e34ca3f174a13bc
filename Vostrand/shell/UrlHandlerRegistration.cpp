/*
 * Makes this program the desktop's handler for its URL scheme. run() asks xdg-mime for the current
 * default, finds that desktop entry and reads the program from its Exec line; a default that is
 * this binary, or another program that still exists, stays. Otherwise writeEntry() puts an entry
 * made from the template into the user's applications folder, and only then is xdg-mime told to
 * use it. The entry is written under a temporary name and renamed into place, and a file that
 * isOwnEntry() does not recognise is left as it is.
 */
#include "Vostrand/shell/UrlHandlerRegistration.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"
#include "Vostrand/drivewatch/AutostartEntry.h"
#include "Vostrand/shell/DesktopEntryTemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

const QString execKey = QStringLiteral("Exec=");

// Owns a file descriptor and closes it at scope end, so the early returns below need no clean-up.
// A negative value from a failed open may be stored: the caller tests get(), and the destructor
// skips it. Copying is deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// What stands at a name in a folder, without following a link there.
struct Found {
    enum Kind { nothing, file, other, error } kind = error;
    QByteArray content; // a regular file's, up to one byte past the largest entry of ours
    QString what;       // for `other`: what it is instead
};

Found inspect(int folder, const char* name)
{
    struct stat status {};
    // Only ENOENT counts as a free name. Any other failure, such as a denied search, becomes an
    // error, so writeEntry() stops instead of writing over something it could not see.
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? Found::nothing : Found::error, {}, {}};
    if (S_ISLNK(status.st_mode))
        return {Found::other, {}, QStringLiteral("a symbolic link")};
    if (S_ISDIR(status.st_mode))
        return {Found::other, {}, QStringLiteral("a folder")};
    if (!S_ISREG(status.st_mode))
        return {Found::other, {}, QStringLiteral("not a regular file")};
    // A link or a pipe swapped in meanwhile is neither followed nor waited on.
    const Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // O_NOFOLLOW makes the open fail with ELOOP when the name has become a link since fstatat().
    // The text is set for both kinds, but writeEntry() reads it for `other` alone.
    if (file.get() < 0)
        return {errno == ELOOP ? Found::other : Found::error, {}, QStringLiteral("a symbolic link")};
    // Checked again on the open descriptor: the name may have been given to something else between
    // fstatat() and openat(), and this answer is about the file that is read.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {Found::other, {}, QStringLiteral("not a regular file")};
    Found found {Found::file, {}, {}};
    char buffer[8192];
    // Stops once the content is larger than maxEntryBytes, so a huge file is not loaded whole.
    // isOwnEntry() refuses anything above that size, so a cut-off file does not pass as ours.
    while (found.content.size() <= UrlHandlerRegistration::maxEntryBytes) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {Found::error, {}, {}};
        if (count == 0)
            break;
        found.content.append(buffer, count);
    }
    return found;
}

// A new file in `folder` holding `content`, under a fresh hidden name; empty when it could not be written.
std::string writeTemporary(int folder, const QByteArray& content)
{
    // Only a name that is already taken leads to another try, with a new random number; any other
    // failure gives up at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = ".vostrand.desktop."
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36).toStdString();
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {};
        // The data is flushed to disk before the caller renames the file, so the final name is not
        // given to content that is still unwritten.
        bool written = platform::writeAll(fd, content.constData(), static_cast<std::size_t>(content.size()))
                       && ::fsync(fd) == 0;
        // close() stands first so that it runs even when writing failed; it can also report a late
        // write error, which then counts as a failure.
        written = ::close(fd) == 0 && written;
        if (written)
            return name;
        ::unlinkat(folder, name.c_str(), 0);
        return {};
    }
    return {};
}

// Renames `from` to `to` only where nothing is at `to`; errno EEXIST when something is.
bool renameNoReplace(int folder, const std::string& from, const char* to)
{
    if (::renameat2(folder, from.c_str(), folder, to, RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the
    // call. Other errors return with errno untouched, because writeEntry() looks for EEXIST there.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without it: a hard link never replaces either.
    if (::linkat(folder, from.c_str(), folder, to, 0) != 0)
        return false;
    ::unlinkat(folder, from.c_str(), 0);
    return true;
}

// Drops the empty piece that split() leaves after a final newline: "a\nb\n" gives two lines, not
// three. Only one is dropped, so a blank line at the end still counts.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

UrlHandlerRegistration::Dependencies UrlHandlerRegistration::standard()
{
    Dependencies dependencies;
    dependencies.executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    if (!data.empty())
        dependencies.applicationsFolder = QFile::decodeName(data.c_str()) + QStringLiteral("/applications");
    // The user's own folder comes first, so in findEntry() an entry there wins over a system one
    // with the same id.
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
        // Blocks the caller for up to ten seconds. A program that cannot be started, a time-out, a
        // crash and a non-zero exit code all give nullopt, which differs from a successful run
        // that printed nothing.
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

// Fills the template in: for /usr/bin/app its Exec line becomes "Exec=/usr/bin/app %u". The text
// ends in exactly one newline whatever the template ends in, which matters because writeEntry()
// compares it byte by byte with the file on disk.
QString UrlHandlerRegistration::entryFor(const QString& executable)
{
    QString entry;
    for (const QString& line : QString::fromUtf8(desktopEntryTemplate).split(QLatin1Char('\n'))) {
        if (line.startsWith(execKey))
            entry += execKey + execArgument(executable) + QStringLiteral(" %u");
        else
            entry += line;
        entry += QLatin1Char('\n');
    }
    return entry.trimmed() + QLatin1Char('\n');
}

// Gives the first argument of an Exec value: both `/usr/bin/app %u` and `"/usr/bin/app" %u` give
// /usr/bin/app. An empty result means that no program could be read.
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
        // The character after a backslash is taken as it stands, so an escaped quote becomes part
        // of the program instead of ending it.
        if (c == QLatin1Char('\\') && i + 1 < text.size())
            c = text.at(++i);
        program += c;
    }
    // Reached when the closing quote is missing.
    return {};
}

// The template's first line if it is a comment, empty otherwise. Callers must test for empty: a
// search for an empty marker would match any file with a blank line.
QString UrlHandlerRegistration::marker()
{
    const QString first = QString::fromUtf8(desktopEntryTemplate).section(QLatin1Char('\n'), 0, 0);
    return first.startsWith(QStringLiteral("# ")) ? first : QString();
}

// Decides whether writeEntry() may replace a file. Either the marker line is present, or the file
// equals the template without its marker, line by line, except for the program in Exec.
bool UrlHandlerRegistration::isOwnEntry(const QByteArray& content)
{
    if (content.size() > maxEntryBytes)
        return false;
    const QStringList lines = linesOf(QString::fromUtf8(content));
    if (!marker().isEmpty() && lines.contains(marker()))
        return true;
    // As earlier versions wrote it: the template before it carried the marker, Exec naming one program.
    QStringList earlier = linesOf(QString::fromUtf8(desktopEntryTemplate).trimmed());
    earlier.removeAll(marker());
    // The loop below compares by index, so both lists need the same length; an added or removed
    // line makes the file foreign.
    if (lines.size() != earlier.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!earlier.at(i).startsWith(execKey)) {
            if (lines.at(i) != earlier.at(i))
                return false;
            continue;
        }
        const QString& exec = lines.at(i);
        // The path itself may differ, since the program may have stood elsewhere when the entry
        // was written, but the line must still name a program and end in " %u".
        if (!exec.startsWith(execKey) || !exec.endsWith(QStringLiteral(" %u"))
            || programOfExec(exec.mid(execKey.size())).isEmpty())
            return false;
    }
    return true;
}

std::optional<QString> UrlHandlerRegistration::findEntry(const QString& desktopId) const
{
    // A desktop id names its file, with "-" standing for a sub-folder.
    if (desktopId.contains(QLatin1Char('/')) || !desktopId.endsWith(QStringLiteral(".desktop")))
        return std::nullopt;
    for (const QString& folder : m_deps.searchFolders) {
        // For "a-b.desktop" this tries "a-b.desktop" and then "a/b.desktop" in one folder before
        // going on to the next. The first file that opens is the answer.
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
    // An absolute path must be an executable file; a bare name is looked up in PATH.
    if (program.startsWith(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Works through one open folder descriptor from inspection to rename, so the steps stay in the
// same folder even if its path comes to name another. `why` is filled only for leftAlone.
UrlHandlerRegistration::Write UrlHandlerRegistration::writeEntry(QString* why) const
{
    if (m_deps.applicationsFolder.isEmpty() || !QDir().mkpath(m_deps.applicationsFolder))
        return Write::failed;
    const Descriptor folder(
        ::open(QFile::encodeName(m_deps.applicationsFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return Write::failed;
    const QByteArray content = entryFor(m_deps.executable).toUtf8();
    const Found found = inspect(folder.get(), entryName);
    const auto leaveAlone = [&](const QString& what) {
        // Not the path: the log's redaction takes long runs of path characters for tokens.
        if (why)
            *why = QLatin1String(entryName) + QStringLiteral(" in the applications folder is ") + what;
        return Write::leftAlone;
    };
    switch (found.kind) {
    case Found::error:
        return Write::failed;
    case Found::other:
        return leaveAlone(found.what);
    case Found::file:
        // Identical content is not rewritten, yet run() still goes on to set the default, since
        // the file may exist without being the chosen handler.
        if (found.content == content)
            return Write::unchanged;
        if (!isOwnEntry(found.content))
            return leaveAlone(QStringLiteral("not an entry Vostrand wrote"));
        break;
    case Found::nothing:
        break;
    }
    const std::string temporary = writeTemporary(folder.get(), content);
    if (temporary.empty())
        return Write::failed;
    // Where nothing was, nothing that appeared meanwhile is replaced; our own entry is replaced whole.
    const bool placed = found.kind == Found::nothing ? renameNoReplace(folder.get(), temporary, entryName)
                                                     : ::renameat(folder.get(), temporary.c_str(), folder.get(),
                                                                  entryName) == 0;
    if (placed)
        return Write::written;
    // Read before unlinkat(), which may overwrite errno.
    const bool appeared = errno == EEXIST;
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return appeared ? leaveAlone(QStringLiteral("a file that appeared while the entry was written")) : Write::failed;
}

UrlHandlerRegistration::Outcome UrlHandlerRegistration::run(QString* detail) const
{
    // A line break in the path would split the Exec line and add lines of its own to the entry.
    if (m_deps.executable.isEmpty() || m_deps.executable.contains(QLatin1Char('\n'))
        || m_deps.executable.contains(QLatin1Char('\r')) || !m_deps.xdgMime)
        return Outcome::failed;
    // A failed query is treated like having no default, so run() goes on to write the entry.
    const QString current = m_deps.xdgMime({QStringLiteral("query"), QStringLiteral("default"),
                                            QLatin1String(scheme)})
                                .value_or(QString());
    if (!current.isEmpty()) {
        const auto entry = findEntry(current);
        const QString program = entry ? programOfExec(AutostartEntry::entryValue(*entry, QStringLiteral("Exec")).value_or(QString())) : QString();
        if (detail)
            *detail = program.isEmpty() ? current : current + QStringLiteral(" (") + program + QLatin1Char(')');
        // Canonical paths are compared, so a default that reaches this binary through a symbolic
        // link also counts as ours.
        if (entry && QFileInfo(program).canonicalFilePath() == QFileInfo(m_deps.executable).canonicalFilePath()
            && !program.isEmpty()) {
            // Ours: an entry of an older form (a quoted Exec xdg-open cannot run) is brought up to date, where it
            // is a file we wrote; one of the user's that names this binary works as it is.
            if (current == QLatin1String(entryName) && *entry != entryFor(m_deps.executable))
                writeEntry(nullptr);
            // The update's result is not looked at: the default already leads to this binary, so a
            // failed rewrite does not change the outcome.
            return Outcome::alreadyOurs;
        }
        // A default whose entry is missing or whose program is gone does not hold the scheme; the
        // code falls through and registers this program instead.
        if (entry && programExists(program))
            return Outcome::otherProgram;
    }
    // When the entry is left alone, `detail` now holds the reason in place of the previous
    // handler's name.
    switch (writeEntry(detail)) {
    case Write::written:
    case Write::unchanged:
        break;
    case Write::leftAlone:
        return Outcome::leftAlone;
    case Write::failed:
        return Outcome::failed;
    }
    // Needs the entry in place, as it passes just the file name. The test is for nullopt, so a
    // successful run without output counts as success.
    if (!m_deps.xdgMime({QStringLiteral("default"), QLatin1String(entryName), QLatin1String(scheme)}))
        return Outcome::failed;
    // Helps desktops that read the cache of handlers; nothing depends on it.
    QProcess::execute(QStringLiteral("update-desktop-database"), {QStringLiteral("-q"), m_deps.applicationsFolder});
    return Outcome::registered;
}

} // namespace vostrand
