#include "Vostrand/cleanup/removal/TrashService.h"

#include "Vostrand/cleanup/removal/DirectoryListing.h"
#include "Vostrand/cleanup/removal/FreedesktopTrash.h"
#include "Vostrand/cleanup/removal/PermanentRemoval.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
    const int error = listDirectory(fd, frame.names);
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
    case Kind::Changed:
        return RemovalGuard::kChanged;
    case Kind::System:
        break;
    }
    if (failure.error == EACCES || failure.error == EPERM)
        return prefix + " because you don\u2019t have permission to access it.";
    return prefix + ": " + describe(failure.error) + ".";
}

std::string quotedRelative(const std::string& relative)
{
    // Lossy on purpose, as in displayName().
    return "\u201C" + QString::fromUtf8(relative.data(), static_cast<qsizetype>(relative.size())).toStdString()
        + "\u201D";
}

// "“a”", "“a” and “b”", "“a”, “b”, “c” and 4 more".
std::string listed(const std::vector<std::string>& relatives)
{
    constexpr std::size_t kNamed = 3;
    std::string text;
    const std::size_t named = std::min(relatives.size(), kNamed);
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0)
            text += i + 1 == named && relatives.size() <= kNamed ? " and " : ", ";
        text += quotedRelative(relatives[i]);
    }
    if (relatives.size() > kNamed)
        text += " and " + std::to_string(relatives.size() - kNamed) + " more";
    return text;
}

std::string stopReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "you don\u2019t have permission to remove it";
    case ENOTEMPTY:
        return "new items appeared in it meanwhile";
    case ESTALE:
        return "it was moved while it was being removed";
    default:
        return describe(error);
    }
}

// A folder that permanent removal emptied in part: what stayed, and why.
std::string partialMessage(const std::string& path, const PermanentRemoval::Result& result)
{
    std::string text = quoted(path) + " was only partly removed";
    const char* joint = ": ";
    if (!result.mountsLeft.empty()) {
        text += joint;
        text += "another file system is mounted inside it, so " + listed(result.mountsLeft) + " stayed in place with "
            + (result.mountsLeft.size() == 1 ? "the folders that hold it" : "the folders that hold them");
        joint = "; ";
    }
    if (result.error != 0) {
        text += joint;
        text += "it stopped at "
            + (result.stoppedAt.empty() ? std::string("the folder itself") : quotedRelative(result.stoppedAt)) + " ("
            + stopReason(result.error) + "), and what it had not reached yet is still there";
    }
    return text + ".";
}

} // namespace

TrashService::RemovalOutcome TrashService::remove(const std::vector<std::string>& paths, RemovalMode mode)
{
    return removeJudged(paths, mode, RemovalGuard(), {}, MissingText::mode);
}

TrashService::RemovalOutcome TrashService::remove(const std::vector<std::string>& paths, RemovalMode mode,
                                                  const RemovalGuard& guard, const AfterJudgement& afterJudgement)
{
    return removeJudged(paths, mode, guard, afterJudgement, MissingText::guard);
}

TrashService::RemovalOutcome TrashService::removeJudged(const std::vector<std::string>& paths, RemovalMode mode,
                                                        const RemovalGuard& guard,
                                                        const AfterJudgement& afterJudgement, MissingText missing)
{
    RemovalOutcome outcome;
    const FreedesktopTrash trash;
    for (const std::string& path : paths) {
        const auto fail = [&](std::string error, bool partly = false) {
            outcome.failed.push_back({path, std::move(error), partly});
        };
        const RemovalGuard::Judgement judged = guard.judge(path);
        if (!judged.refusal.empty()) {
            fail(judged.refusal);
            continue;
        }
        if (judged.error == ENOENT && missing == MissingText::guard) {
            fail(RemovalGuard::kMissing);
            continue;
        }
        if (judged.error != 0) {
            using Kind = FreedesktopTrash::Failure::Kind;
            const FreedesktopTrash::Failure failure {judged.error == ENOENT ? Kind::Missing : Kind::System,
                                                     judged.error};
            fail(mode == RemovalMode::Trash ? trashMessage(path, failure) : deletionMessage(path, judged.error));
            continue;
        }
        const std::uint64_t size = judgedSize(judged);
        if (afterJudgement)
            afterJudgement(path);
        // The path must still name what was judged: a folder on the way swapped for a link now leads elsewhere.
        if (std::string changed = guard.confirm(path, judged); !changed.empty()) {
            fail(std::move(changed));
            continue;
        }

        if (mode == RemovalMode::Trash) {
            if (const auto failure = trash.moveToTrash(judged)) {
                fail(trashMessage(path, *failure));
                continue;
            }
        } else {
            const PermanentRemoval::Result result = PermanentRemoval::remove(judged);
            if (result.changed) {
                fail(RemovalGuard::kChanged);
                continue;
            }
            if (result.partly()) {
                fail(partialMessage(path, result), true);
                outcome.bytesFreed += result.removedBytes;
                continue;
            }
            if (!result.removed) {
                fail(deletionMessage(path, result.error != 0 ? result.error : EXDEV));
                continue;
            }
        }
        outcome.succeeded.push_back(path);
        outcome.bytesFreed += size;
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

std::uint64_t TrashService::judgedSize(const RemovalGuard::Judgement& judged)
{
    if (!judged.item.isDirectory())
        return judged.item.size;
    const int fd = ::openat(judged.parent.get(), judged.name.c_str(), kOpenDirectory);
    if (fd < 0)
        return 0;
    const auto opened = identityAt(fd, "");
    if (!opened || !opened->sameItem(judged.item)) {
        ::close(fd);
        return 0;
    }
    return sumVisibleContents(fd);
}

std::uint64_t TrashService::fileSize(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace vostrand
