#include "Vostrand/cleanup/removal/FreedesktopTrash.h"

#include "Platform/FileSystem.h"
#include "Platform/HomeFolder.h"
#include "Vostrand/cleanup/removal/OpenedPath.h"
#include "Vostrand/cleanup/removal/UniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vostrand {

namespace {

using Failure = FreedesktopTrash::Failure;

constexpr const char* kInfoSuffix = ".trashinfo";
constexpr std::size_t kInfoSuffixLength = 10;
constexpr int kMaxNameAttempts = 100000;

Failure systemFailure(int error)
{
    return Failure{Failure::Kind::System, error, {}};
}

Failure noTrash(int error = 0)
{
    return Failure{Failure::Kind::NoUsableTrash, error, {}};
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The folder a file system is mounted on: the highest ancestor of `dir` (a canonical path) on the same mount.
std::string topDirectoryOf(const std::string& dir, const ItemIdentity& mount)
{
    std::string current = dir;
    while (current != "/") {
        const std::string parent = parentOf(current);
        const auto parentMount = identityOfPath(parent);
        if (!parentMount || !parentMount->sameMount(mount))
            break;
        current = parent;
    }
    return current;
}

// Mount of the nearest existing folder on the way to `path`: where `path` will live once created.
std::optional<ItemIdentity> prospectiveMountOf(std::string path)
{
    for (;;) {
        if (auto mount = identityOfPath(path))
            return mount;
        if (path == "/" || path == ".")
            return std::nullopt;
        path = parentOf(path);
    }
}

// Opens (creating it 0700 when missing) a folder below `parent` that must be a real folder owned by us.
UniqueFd openOwnedDirectory(int parent, const char* name)
{
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return {};
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid())
        return {};
    return fd;
}

// $topdir/.Trash/$uid when the administrator prepared .Trash as a sticky folder that is not a link; otherwise
// $topdir/.Trash-$uid.
UniqueFd openTopTrash(const std::string& topDirectory)
{
    UniqueFd top(::open(topDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return {};
    const std::string uid = std::to_string(::geteuid());

    struct stat shared {};
    if (::fstatat(top.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode)
        && (shared.st_mode & S_ISVTX) != 0) {
        UniqueFd sharedFd(::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd.valid()) {
            UniqueFd own = openOwnedDirectory(sharedFd.get(), uid.c_str());
            if (own.valid())
                return own;
        }
    }
    return openOwnedDirectory(top.get(), (".Trash-" + uid).c_str());
}

std::string localDeletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "name", "name.2", "name.3" ... with the number before the last extension ("photo.2.jpg"). Cut to fit NAME_MAX
// together with ".trashinfo", never in the middle of a UTF-8 sequence.
std::string candidateName(const std::string& name, int attempt)
{
    std::string stem = name;
    std::string extension;
    const auto dot = name.find_last_of('.');
    if (attempt > 1 && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string number;
    if (attempt > 1)
        number.append(1, '.').append(std::to_string(attempt));
    const std::size_t room = NAME_MAX - kInfoSuffixLength;
    if (stem.size() + number.size() + extension.size() > room) {
        if (extension.size() > room / 2) {
            stem = name;
            extension.clear();
        }
        std::size_t keep = room - number.size() - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
            --keep;
        stem.resize(keep);
    }
    return stem + number + extension;
}

// Never replaces an entry that is already in the trash.
int renameNoReplace(int fromDirectory, const std::string& fromName, int toDirectory, const std::string& toName)
{
    if (::renameat2(fromDirectory, fromName.c_str(), toDirectory, toName.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without RENAME_NOREPLACE: check first; the info file we hold already reserves the name.
    struct stat st {};
    if (::fstatat(toDirectory, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDirectory, fromName.c_str(), toDirectory, toName.c_str()) == 0 ? 0 : errno;
}

using HeldMounts = std::function<std::vector<std::string>()>;

Failure holdsMount(std::vector<std::string> mounts, int error = 0)
{
    return Failure{Failure::Kind::HoldsMount, error, std::move(mounts)};
}

// Moves `name` of the open folder `parent` into the trash folder, recording `recordedPath` as where it was.
// `heldMounts` (for a folder) is asked right before and right after the rename; a mount found after it has the item
// renamed back.
std::optional<Failure> moveInto(int trashDirectory, int parent, const std::string& name,
                                const std::string& recordedPath, const HeldMounts& heldMounts)
{
    UniqueFd files = openOwnedDirectory(trashDirectory, "files");
    UniqueFd info = openOwnedDirectory(trashDirectory, "info");
    if (!files.valid() || !info.valid())
        return noTrash(errno);

    const std::string content = "[Trash Info]\nPath=" + FreedesktopTrash::encodePath(recordedPath)
        + "\nDeletionDate=" + localDeletionDate() + "\n";

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const std::string trashName = candidateName(name, attempt);
        const std::string infoName = trashName + kInfoSuffix;
        UniqueFd infoFile(::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   0600));
        if (!infoFile.valid()) {
            if (errno == EEXIST)
                continue;
            return systemFailure(errno);
        }
        const bool written = platform::writeAll(infoFile.get(), content);
        const bool closed = ::close(infoFile.release()) == 0;
        if (!written || !closed) {
            const int error = errno;
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return systemFailure(error);
        }
        if (auto held = heldMounts ? heldMounts() : std::vector<std::string>(); !held.empty()) {
            ::unlinkat(info.get(), infoName.c_str(), 0);
            return holdsMount(std::move(held));
        }
        const int error = renameNoReplace(parent, name, files.get(), trashName);
        if (error == 0) {
            auto held = heldMounts ? heldMounts() : std::vector<std::string>();
            if (held.empty())
                return std::nullopt;
            // Mounted while it moved: back to where it was, so that emptying the trash never reaches the volume.
            const int back = renameNoReplace(files.get(), trashName, parent, name);
            if (back == 0)
                ::unlinkat(info.get(), infoName.c_str(), 0);
            return holdsMount(std::move(held), back);
        }
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (error != EEXIST)
            return error == ENOENT ? Failure{Failure::Kind::Missing, ENOENT, {}} : systemFailure(error);
    }
    return systemFailure(EEXIST);
}

} // namespace

FreedesktopTrash::FreedesktopTrash()
    : m_homeTrash(defaultHomeTrash())
{
}

FreedesktopTrash::FreedesktopTrash(std::string homeTrash)
    : m_homeTrash(std::move(homeTrash))
{
}

std::string FreedesktopTrash::defaultHomeTrash()
{
    const std::string data = platform::xdgFolder(platform::XdgFolder::data);
    return data.empty() ? std::string() : data + "/Trash";
}

std::string FreedesktopTrash::encodePath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::optional<FreedesktopTrash::Failure> FreedesktopTrash::moveToTrash(const RemovalGuard::Judgement& judged,
                                                                       const MountsBelow& mountsBelow) const
{
    if (!judged.allowed() || !judged.parent.valid())
        return systemFailure(EINVAL);
    const int parentFd = judged.parent.get();
    const std::string& name = judged.name;
    // Named relative to the folder the judgement opened, never through the path again.
    const auto now = identityAt(parentFd, name);
    if (!now)
        return errno == ENOENT ? Failure{Failure::Kind::Missing, ENOENT, {}} : systemFailure(errno);
    if (!now->sameItem(judged.item))
        return Failure{Failure::Kind::Changed, 0, {}};
    // The folder itself, followed through the rename, for the mount table to be asked about what lies below it.
    UniqueFd folder;
    HeldMounts heldMounts;
    if (judged.item.isDirectory() && mountsBelow) {
        folder.reset(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const auto opened = folder.valid() ? identityAt(folder.get(), "") : std::nullopt;
        if (!opened || !opened->sameItem(judged.item))
            return Failure{Failure::Kind::Changed, 0, {}};
        heldMounts = [&mountsBelow, fd = folder.get()] { return mountsBelow(fd); };
    }
    const std::string parent = openedPath(parentFd);
    if (parent.empty() || parent.front() != '/')
        return systemFailure(ENOENT);
    const std::string itemPath = (parent == "/" ? std::string() : parent) + "/" + name;
    const ItemIdentity& itemMount = judged.item;
    const ItemIdentity& parentMount = judged.folder;

    if (!m_homeTrash.empty()) {
        const auto homeMount = prospectiveMountOf(m_homeTrash);
        if (homeMount && homeMount->sameMount(itemMount)) {
            if (!platform::createFolders(m_homeTrash))
                return noTrash(errno);
            UniqueFd home(::open(m_homeTrash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!home.valid())
                return noTrash(errno);
            return moveInto(home.get(), parentFd, name, itemPath, heldMounts);
        }
    }

    const std::string top = topDirectoryOf(parent, parentMount);
    UniqueFd trash = openTopTrash(top);
    if (!trash.valid())
        return noTrash(errno);
    // Relative to the top folder, so the entry stays restorable wherever the file system is mounted next time.
    const std::string relative = top == "/" ? itemPath.substr(1) : itemPath.substr(top.size() + 1);
    return moveInto(trash.get(), parentFd, name, relative, heldMounts);
}

} // namespace vostrand
