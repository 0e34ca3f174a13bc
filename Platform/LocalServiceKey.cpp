/*
 * Stores a service's key and its port route as small private files, and computes and parses the
 * HMAC proofs made with that key. Both kinds of file are written by replaceAtomically(), which
 * checks the folder before it touches the file, and read by readPrivateFile(), which checks folder
 * and file before taking the text. write() hands its caller a lock that read() later looks for;
 * routes carry no lock. The functions share state only through the file system.
 */
#include "Platform/LocalServiceKey.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::LocalServiceKey {

namespace {

constexpr char folderName[] = "vostrand-identity";

std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    // A file directly under the root keeps "/" as its folder: "/key" gives "/", not an empty
    // string.
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A private file's text, at most `limit` bytes; `locked` tells whether another open file description holds a lock.
struct PrivateText {
    QByteArray text;
    QString problem;
    bool locked = false;
};

PrivateText readPrivateFile(const std::string& file, qsizetype limit)
{
    if (file.empty())
        return {{}, QStringLiteral("no runtime or state folder for the key"), false};
    if (const auto problem = privateFolderProblem(folderOf(file)))
        return {{}, *problem, false};
    // O_NOFOLLOW refuses a symbolic link in the file's place, and O_NONBLOCK keeps a FIFO there
    // from blocking the open until a writer comes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {{}, QStringLiteral("cannot open the key file (%1)").arg(errnoText()), false};
    struct stat info {};
    QByteArray text(limit, '\0');
    ssize_t length = -1;
    bool locked = false;
    // Checks the open descriptor, not the name, so the file that passes is the very one read, even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
        length = ::read(fd, text.data(), text.size());
        // A shared lock is refused only while someone holds an exclusive one, so readers probing
        // at the same time don't take each other for the service. A lock gained here goes with the
        // close.
        locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    ::close(fd);
    if (length < 0)
        return {{}, QStringLiteral("the key file is not this user's private file"), false};
    text.truncate(length);
    if (text.endsWith('\n'))
        text.chop(1);
    return {text, {}, locked};
}

// Writes `text` to `file` through a fresh temporary file and a rename; with `lockFd`, the file is locked before it
// appears and the descriptor is handed over.
std::optional<QString> replaceAtomically(const std::string& file, const std::string& text, int* lockFd)
{
    if (auto problem = prepareFolder(file))
        return problem;
    // In the same folder, so the rename stays within one file system and replaces the old file in
    // one step. A leftover from an interrupted write is unlinked first, or O_EXCL would fail on
    // it.
    const std::string temporary = file + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot write %1 (%2)").arg(QString::fromStdString(file), errnoText());
    // The content is flushed and the lock taken before the rename. The lock belongs to the open
    // file, not its name, so it survives the rename and no reader finds the new key unlocked.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0 && (!lockFd || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
    // Saved now, because the close and unlink below may change errno.
    const QString writeError = written ? QString() : errnoText();
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const QString why = written ? errnoText() : writeError;
        ::close(fd);
        ::unlink(temporary.c_str());
        return QStringLiteral("cannot write %1 (%2)").arg(QString::fromStdString(file), why);
    }
    if (lockFd)
        *lockFd = fd;
    else
        ::close(fd);
    return std::nullopt;
}

} // namespace

std::string defaultFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative XDG_RUNTIME_DIR counts as unset.
    std::string base = runtime && runtime[0] == '/' ? std::string(runtime) : xdgFolder(XdgFolder::state);
    if (base.empty())
        return {};
    return base + '/' + folderName;
}

std::string keyFileIn(const std::string& folder, quint16 port)
{
    // The empty name is passed on, and readPrivateFile() and prepareFolder() report it as a
    // missing folder.
    return folder.empty() ? std::string() : folder + "/key-" + std::to_string(port);
}

std::string routeFileIn(const std::string& folder, quint16 configuredPort)
{
    return folder.empty() ? std::string() : folder + "/port-for-" + std::to_string(configuredPort);
}

std::optional<QString> privateFolderProblem(const std::string& folder)
{
    struct stat info {};
    // lstat, so that a symbolic link is seen itself instead of the folder it points to.
    if (::lstat(folder.c_str(), &info) != 0)
        return QStringLiteral("cannot read the key folder (%1)").arg(errnoText());
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("the key folder is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the key folder is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the key folder belongs to another user");
    // Any group or other bit refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("the key folder is open to other users (mode %1)")
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return std::nullopt;
}

ReadResult read(const std::string& keyFile)
{
    // A key file has 65 bytes (64 hex digits and a newline). The larger limit lets a longer text
    // arrive too long and fail isKeyHex(), instead of being cut to a valid key.
    const PrivateText file = readPrivateFile(keyFile, 80);
    if (!file.problem.isEmpty())
        return {{}, file.problem};
    if (!isKeyHex(file.text))
        return {{}, QStringLiteral("the key file does not hold a key")};
    // The service holds the lock while it runs: a file without one was left by a service that ended uncleanly.
    if (!file.locked)
        return {{}, QStringLiteral("no running service holds the key file")};
    // fromHex() skips characters that are not hex, so the isKeyHex() check has to come first.
    return {QByteArray::fromHex(file.text), {}};
}

std::optional<QString> prepareFolder(const std::string& keyFile)
{
    if (keyFile.empty())
        return QStringLiteral("no runtime or state folder for the key");
    const std::string folder = folderOf(keyFile);
    struct stat info {};
    // Only a missing folder is created. An existing one is judged as it stands, and other lstat
    // errors are reported by the check below.
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT && !createFolders(folder, 0700))
        return QStringLiteral("cannot create the key folder %1 (%2)").arg(QString::fromStdString(folder), errnoText());
    if (const auto problem = privateFolderProblem(folder))
        return *problem + QStringLiteral(": ") + QString::fromStdString(folder);
    return std::nullopt;
}

std::optional<QString> write(const std::string& keyFile, const QByteArray& key, int* lockFd)
{
    return replaceAtomically(keyFile, key.toHex().toStdString() + '\n', lockFd);
}

void removeIfOwn(const std::string& keyFile, const QByteArray& key)
{
    // read() accepts only a locked file, so call this while the descriptor from write() is still
    // open; once it is closed, the file stays.
    const ReadResult current = read(keyFile);
    if (current.ok() && current.key == key)
        ::unlink(keyFile.c_str());
}

std::optional<QString> writeRoute(const std::string& routeFile, quint16 boundPort)
{
    return replaceAtomically(routeFile, std::to_string(boundPort) + '\n', nullptr);
}

std::optional<quint16> readRoute(const std::string& routeFile)
{
    const PrivateText file = readPrivateFile(routeFile, 8);
    bool ok = false;
    // `locked` is ignored, as writeRoute() takes no lock. Empty or non-numeric text leaves `ok`
    // false.
    const uint port = file.problem.isEmpty() ? file.text.toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

void removeRouteIfOwn(const std::string& routeFile, quint16 boundPort)
{
    // A missing or refused route reads as nothing, which equals no port, so the file is left
    // alone.
    if (readRoute(routeFile) == boundPort)
        ::unlink(routeFile.c_str());
}

// The kernel's source directly: QRandomGenerator::system() would fall back silently to a weak generator.
QByteArray generate()
{
    QByteArray key(keyBytes, '\0');
    qsizetype filled = 0;
    // getrandom() may deliver fewer bytes than asked or be interrupted by a signal, so it is
    // called until the key is full. Other failures abort: a partly filled key must never be
    // returned.
    while (filled < key.size()) {
        const ssize_t got = ::getrandom(key.data() + filled, static_cast<std::size_t>(key.size() - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            static constexpr char message[] = "Vostrand: the system's secure random source failed\n";
            writeAll(2, message, sizeof message - 1);
            std::abort();
        }
        filled += got;
    }
    return key;
}

QByteArray authorityOf(const QString& host, quint16 port)
{
    // IPv6 hosts are expected without brackets and get them here: "::1" and 8080 give
    // "[::1]:8080".
    const QByteArray name = host.contains(QLatin1Char(':')) ? '[' + host.toLatin1() + ']' : host.toLatin1();
    return name + ':' + QByteArray::number(port);
}

QByteArray proof(const QByteArray& key, const QByteArray& authority, const QByteArray& nonceText)
{
    // The first line differs from requestProof()'s, so a MAC made for one purpose never fits the
    // other.
    return QMessageAuthenticationCode::hash("vostrand-identity proof v1\n" + authority + '\n' + nonceText, key,
                                            QCryptographicHash::Sha256)
        .toHex();
}

QByteArray requestProof(const QByteArray& key, const QByteArray& authority, const QByteArray& method,
                        const QByteArray& path, qint64 seconds, const QByteArray& nonceText)
{
    const QByteArray time = QByteArray::number(seconds);
    const QByteArray signedText = "vostrand-identity request v1\n" + authority + '\n' + method + '\n' + path + '\n'
        + time + '\n' + nonceText;
    // Time and nonce travel in clear beside the MAC, since the checker needs them to rebuild the
    // signed text.
    return time + ' ' + nonceText + ' '
        + QMessageAuthenticationCode::hash(signedText, key, QCryptographicHash::Sha256).toHex();
}

std::optional<RequestProofParts> parseRequestProof(const QByteArray& value)
{
    const QList<QByteArray> parts = value.trimmed().split(' ');
    // Two spaces in a row make an empty fourth part and are refused. The MAC is 32 bytes, so
    // isKeyHex() fits it as well as the nonce.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[0].size() > 19 || !isKeyHex(parts[1]) || !isKeyHex(parts[2]))
        return std::nullopt;
    // toLongLong() alone would also take a sign.
    for (const char c : parts[0]) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return RequestProofParts {parts[0].toLongLong(), parts[1], parts[2]};
}

bool isKeyHex(const QByteArray& text)
{
    if (text.size() != keyBytes * 2)
        return false;
    for (const char c : text) {
        // Upper case is refused, so each key has just one spelling.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool isLoopback(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        return false;
    // QUrl gives an IPv6 host without its brackets. Names such as "localhost" don't match, nor do
    // other 127.x addresses.
    return url.host() == u"127.0.0.1" || url.host() == u"::1";
}

} // namespace platform::LocalServiceKey
