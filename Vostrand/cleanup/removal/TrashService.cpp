#include "Vostrand/cleanup/removal/TrashService.h"

#include "Vostrand/cleanup/removal/FreedesktopTrash.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Entry names of an open folder, "." and ".." left out. Takes ownership of `fd`. Returns 0 or the errno that ended
// the listing early.
int listDirectory(int fd, std::vector<std::string>& names)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// One folder on the way down an iterative walk: its listing, how far it got, and who it is (to check that ".."
// leads back to it).
struct WalkFrame {
    std::vector<std::string> names;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

bool sameFolder(int fd, const WalkFrame& frame)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == frame.device && st.st_ino == frame.inode;
}

// Lists the open folder `fd` (left open) into a new frame.
int pushFrame(int fd, std::vector<WalkFrame>& frames)
{
    WalkFrame frame;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    frame.device = st.st_dev;
    frame.inode = st.st_ino;
    const int listing = ::dup(fd);
    if (listing < 0)
        return errno;
    const int error = listDirectory(listing, frame.names);
    frames.push_back(std::move(frame));
    return error;
}

// From a finished folder back to its parent through "..", checked to be the folder the walk came from. Closes `fd`
// and returns the parent's descriptor, or -1 (errno set) when the tree moved under the walk.
int backToParent(int fd, const WalkFrame& parent)
{
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (up >= 0 && !sameFolder(up, parent)) {
        ::close(up);
        errno = ESTALE;
        return -1;
    }
    return up;
}

// Visible contents of an open folder; links are measured, never followed. Iterative with one folder open at a time,
// so trees of any depth are measured exactly. Takes ownership of `fd`.
std::uint64_t sumVisibleContents(int fd)
{
    std::vector<WalkFrame> frames;
    pushFrame(fd, frames);
    std::uint64_t total = 0;
    while (fd >= 0 && !frames.empty()) {
        WalkFrame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            fd = frames.empty() ? (::close(fd), -1) : backToParent(fd, frames.back());
            continue;
        }
        const std::string& name = frame.names[frame.next++];
        if (name.front() == '.')
            continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            total += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            continue;
        }
        const int child = ::openat(fd, name.c_str(), kOpenDirectory);
        if (child < 0)
            continue; // unreadable: counts 0
        pushFrame(child, frames);
        ::close(fd);
        fd = child;
    }
    if (fd >= 0)
        ::close(fd);
    return total;
}

// Where an entry lives: bind mounts of one file system share a device number but not a mount id.
struct Placement {
    mode_t mode = 0;
    dev_t device = 0;
    std::uint64_t mountId = 0;
    std::uint64_t inode = 0;
    bool sameMount(const Placement& other) const { return device == other.device && mountId == other.mountId; }
};

bool placementOf(int directory, const char* name, int flags, Placement& placement)
{
    struct statx sx {};
    if (::statx(directory, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0)
        return false;
    placement.mode = sx.stx_mode;
    placement.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    placement.mountId = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
    placement.inode = sx.stx_ino;
    return true;
}

// Empties an open folder bottom-up without following links or entering another mount below it. Iterative with one
// folder open at a time (trees of any depth). Stops at the first error and returns its errno (0 when the folder is
// empty afterwards). Takes ownership of `fd`.
int removeContents(int fd, const Placement& folder)
{
    std::vector<WalkFrame> frames;
    int error = pushFrame(fd, frames);
    while (error == 0 && !frames.empty()) {
        WalkFrame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            frames.pop_back();
            if (frames.empty())
                break;
            fd = backToParent(fd, frames.back());
            if (fd < 0) {
                error = errno;
                break;
            }
            // The folder just emptied is the parent's current entry.
            const std::string& emptied = frames.back().names[frames.back().next - 1];
            if (::unlinkat(fd, emptied.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                error = errno;
            continue;
        }
        const std::string& name = frame.names[frame.next++];
        Placement entry;
        if (!placementOf(fd, name.c_str(), 0, entry)) {
            if (errno != ENOENT)
                error = errno;
            continue;
        }
        if (!S_ISDIR(entry.mode)) {
            if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT)
                error = errno;
            continue;
        }
        if (!entry.sameMount(folder)) {
            error = EXDEV;
            break;
        }
        const int child = ::openat(fd, name.c_str(), kOpenDirectory);
        if (child < 0) {
            error = errno;
            break;
        }
        ::close(fd);
        fd = child;
        error = pushFrame(fd, frames);
    }
    if (fd >= 0)
        ::close(fd);
    return error;
}

int removePermanently(const std::string& path)
{
    Placement item;
    if (!placementOf(AT_FDCWD, path.c_str(), 0, item))
        return errno;
    if (!S_ISDIR(item.mode))
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    const int fd = ::open(path.c_str(), kOpenDirectory);
    if (fd < 0)
        return errno;
    Placement opened;
    if (!placementOf(fd, "", AT_EMPTY_PATH, opened) || !opened.sameMount(item) || opened.inode != item.inode) {
        ::close(fd);
        return EAGAIN; // replaced between the two looks
    }
    if (const int error = removeContents(fd, item); error != 0)
        return error;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

std::string displayName(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // Lossy on purpose: the message is for reading, the path itself stays bytes.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toStdString();
}

std::string quoted(const std::string& path)
{
    return "\u201C" + displayName(path) + "\u201D";
}

std::string describe(int error)
{
    const char* text = ::strerrordesc_np(error);
    return text ? text : "Error " + std::to_string(error);
}

std::string deletionMessage(const std::string& path, int error)
{
    switch (error) {
    case ENOENT:
        return quoted(path) + " couldn\u2019t be removed because it doesn\u2019t exist.";
    case EACCES:
    case EPERM:
        return quoted(path) + " couldn\u2019t be removed because you don\u2019t have permission to access it.";
    case EXDEV:
        return quoted(path) + " couldn\u2019t be removed because another file system is mounted inside it.";
    default:
        return quoted(path) + " couldn\u2019t be removed: " + describe(error) + ".";
    }
}

std::string trashMessage(const std::string& path, const FreedesktopTrash::Failure& failure)
{
    using Kind = FreedesktopTrash::Failure::Kind;
    const std::string prefix = quoted(path) + " couldn\u2019t be moved to the Trash";
    switch (failure.kind) {
    case Kind::Missing:
        return prefix + " because it doesn\u2019t exist.";
    case Kind::NoUsableTrash:
        return prefix + " because its volume has no usable Trash folder. It was left in place.";
    case Kind::System:
        break;
    }
    if (failure.error == EACCES || failure.error == EPERM)
        return prefix + " because you don\u2019t have permission to access it.";
    return prefix + ": " + describe(failure.error) + ".";
}

} // namespace

TrashService::RemovalOutcome TrashService::remove(const std::vector<std::string>& paths, RemovalMode mode)
{
    RemovalOutcome outcome;
    const FreedesktopTrash trash;
    for (const std::string& path : paths) {
        const std::uint64_t size = itemSize(path);
        std::string error;
        if (mode == RemovalMode::Trash) {
            if (const auto failure = trash.moveToTrash(path))
                error = trashMessage(path, *failure);
        } else if (const int code = removePermanently(path); code != 0) {
            error = deletionMessage(path, code);
        }
        if (error.empty()) {
            outcome.succeeded.push_back(path);
            outcome.bytesFreed += size;
        } else {
            outcome.failed.push_back({path, std::move(error)});
        }
    }
    return outcome;
}

std::uint64_t TrashService::itemSize(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? directorySize(path) : fileSize(path);
}

std::uint64_t TrashService::directorySize(const std::string& path)
{
    const int fd = ::open(path.c_str(), kOpenDirectory);
    return fd < 0 ? 0 : sumVisibleContents(fd);
}

std::uint64_t TrashService::fileSize(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace vostrand
