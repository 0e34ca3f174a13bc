#include "Platform/LocalServiceKey.h"
#include "Platform/SameBytes.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::LocalServiceKey {

namespace {

constexpr char folderName[] = "vostrand-identity";
constexpr char fileName[] = "key";

std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::string defaultKeyFile()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && runtime[0] == '/' ? std::string(runtime) : xdgFolder(XdgFolder::state);
    if (base.empty())
        return {};
    return base + '/' + folderName + '/' + fileName;
}

std::optional<QString> privateFolderProblem(const std::string& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return QStringLiteral("cannot read the key folder (%1)").arg(errnoText());
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("the key folder is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the key folder is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the key folder belongs to another user");
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("the key folder is open to other users (mode %1)")
            .arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return std::nullopt;
}

ReadResult read(const std::string& keyFile)
{
    if (keyFile.empty())
        return {{}, QStringLiteral("no runtime or state folder for the key")};
    if (const auto problem = privateFolderProblem(folderOf(keyFile)))
        return {{}, *problem};
    const int fd = ::open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {{}, QStringLiteral("cannot open the key file (%1)").arg(errnoText())};
    struct stat info {};
    QByteArray text(80, '\0');
    ssize_t length = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        length = ::read(fd, text.data(), text.size());
    else
        errno = EPERM;
    ::close(fd);
    if (length < 0)
        return {{}, QStringLiteral("the key file is not this user's private file")};
    text.truncate(length);
    if (text.endsWith('\n'))
        text.chop(1);
    if (!isKeyHex(text))
        return {{}, QStringLiteral("the key file does not hold a key")};
    return {QByteArray::fromHex(text), {}};
}

std::optional<QString> prepareFolder(const std::string& keyFile)
{
    if (keyFile.empty())
        return QStringLiteral("no runtime or state folder for the key");
    const std::string folder = folderOf(keyFile);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 && errno == ENOENT && !createFolders(folder, 0700))
        return QStringLiteral("cannot create the key folder %1 (%2)").arg(QString::fromStdString(folder), errnoText());
    if (const auto problem = privateFolderProblem(folder))
        return *problem + QStringLiteral(": ") + QString::fromStdString(folder);
    return std::nullopt;
}

std::optional<QString> write(const std::string& keyFile, const QByteArray& key)
{
    if (auto problem = prepareFolder(keyFile))
        return problem;

    const std::string temporary = keyFile + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot write the key file (%1)").arg(errnoText());
    const std::string text = key.toHex().toStdString() + '\n';
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const QString writeError = written ? QString() : errnoText();
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), keyFile.c_str()) != 0) {
        const QString why = written ? errnoText() : writeError;
        ::unlink(temporary.c_str());
        return QStringLiteral("cannot write the key file (%1)").arg(why);
    }
    return std::nullopt;
}

void removeIfOwn(const std::string& keyFile, const QByteArray& key)
{
    const ReadResult current = read(keyFile);
    if (current.ok() && current.key == key)
        ::unlink(keyFile.c_str());
}

// The kernel's source directly: QRandomGenerator::system() would fall back silently to a weak generator.
QByteArray generate()
{
    QByteArray key(keyBytes, '\0');
    qsizetype filled = 0;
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

QByteArray proof(const QByteArray& key, const QByteArray& nonceText)
{
    return QMessageAuthenticationCode::hash(nonceText, key, QCryptographicHash::Sha256).toHex();
}

bool equalHex(const QByteArray& a, const QByteArray& b)
{
    return sameBytes(a, b);
}

bool isKeyHex(const QByteArray& text)
{
    if (text.size() != keyBytes * 2)
        return false;
    for (const char c : text) {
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
    return url.host() == u"127.0.0.1" || url.host() == u"::1";
}

} // namespace platform::LocalServiceKey
