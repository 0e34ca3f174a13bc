/*
 * Takes one item at a time through judging, measuring, a second look at its path and then the move
 * to the Trash or the deletion; a failure is recorded and the loop goes on with the next item. The
 * folder opened by the judgement ties these steps together: measuring opens the item through it,
 * and both kinds of removal receive it instead of the path. Around that loop, helpers turn errno
 * values and failure kinds into sentences for the user. The size queries share the same folder
 * walk but start from a path.
 */
#include "Vostrand/cleanup/removal/TrashService.h"

#include "Vostrand/cleanup/removal/FolderWalk.h"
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

// O_NOFOLLOW makes the open fail when the last component is a link, and O_DIRECTORY when it is not
// a folder, so a walk never starts at a link's target. Links earlier in a path are still followed.
constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What a folder holds on its own volume: the visible files' bytes, and the mounts the walk stopped at.
struct Measured {
    std::uint64_t bytes = 0;
    std::vector<std::string> mounts; // relative to the folder
};

// Sums the visible files met by a walk; hidden entries are neither counted nor entered, unreadable parts count 0.
class Measure {
public:
    explicit Measure(FolderWalk& walk)
        : m_walk(walk)
    {
    }

    FolderWalk::Action entry(const std::string& name, const ItemIdentity& item)
    {
        // front() relies on the walk passing a name that is not empty.
        if (name.front() == '.')
            return FolderWalk::Action::next;
        if (item.isDirectory())
            return FolderWalk::Action::enter;
        m_measured.bytes += item.size;
        return FolderWalk::Action::next;
    }
    void mount(const std::string& name) { m_measured.mounts.push_back(m_walk.relative(name)); }
    bool failed(int, const std::string&) { return true; }
    bool left(const std::string&, bool) { return true; }

    // Moves the result out, so call it once, after the walk has run.
    Measured take() { return std::move(m_measured); }

private:
    FolderWalk& m_walk;
    Measured m_measured;
};

// Takes ownership of the opened folder `fd`.
Measured measureFolder(UniqueFd fd)
{
    // The empty name asks for the identity of the open folder itself. It has to be read here,
    // before the descriptor is moved into the walk.
    const auto self = fd.valid() ? identityAt(fd.get(), "") : std::nullopt;
    if (!self)
        return {};
    FolderWalk walk(std::move(fd), *self);
    // Measure keeps a reference to the walk to ask it for relative paths, so the walk must be
    // built first and outlive it.
    Measure measure(walk);
    walk.run(measure);
    return measure.take();
}

// The judged item's size, measured through the folder its judgement opened.
Measured measureJudged(const RemovalGuard::Judgement& judged)
{
    // The judgement already read the size of a file or link, so nothing is opened for it.
    if (!judged.item.isDirectory())
        return {judged.item.size, {}};
    UniqueFd fd(::openat(judged.parent.get(), judged.name.c_str(), kOpenDirectory));
    const auto opened = fd.valid() ? identityAt(fd.get(), "") : std::nullopt;
    // The name may have passed to another folder between the judgement and this open, so the
    // descriptor must be the judged item. A mismatch only measures as empty here; refusing the
    // item is left to confirm() and the removal.
    if (!opened || !opened->sameItem(judged.item))
        return {};
    return measureFolder(std::move(fd));
}

// The last component of the path: "/a/b//" is trimmed to "/a/b" and gives "b". Text without a
// slash is used whole.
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

// strerrordesc_np() returns an untranslated, constant text without a shared buffer, and null for a
// number it does not know, which then reads like "Error 9999".
std::string describe(int error)
{
    const char* text = ::strerrordesc_np(error);
    return text ? text : "Error " + std::to_string(error);
}

// For items that stayed whole; a folder emptied in part is worded by partialMessage().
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
        // " and " joins the last name only when the list is complete. With five entries the third
        // still follows a comma, because " and 2 more" comes after it.
        if (i > 0)
            text += i + 1 == named && relatives.size() <= kNamed ? " and " : ", ";
        text += quotedRelative(relatives[i]);
    }
    if (relatives.size() > kNamed)
        text += " and " + std::to_string(relatives.size() - kNamed) + " more";
    return text;
}

// A folder the Trash move left alone because a volume is mounted below it: moved to the Trash with the folder, that
// volume's files would be deleted when the Trash is emptied. `movedBackError`: the volume was mounted while the
// folder moved, and moving it back failed with that errno.
std::string holdsMountMessage(const std::string& path, std::vector<std::string> mounts, int movedBackError)
{
    // Sorted so that the wording, and the choice of the three names shown, does not depend on the
    // order in which the mounts were found.
    std::sort(mounts.begin(), mounts.end());
    const bool one = mounts.size() == 1;
    const std::string volumes = (one ? "a mounted volume (" : "mounted volumes (") + listed(mounts) + ")";
    if (movedBackError == 0)
        return quoted(path) + " holds " + volumes + "; unmount " + (one ? "it" : "them") + " first.";
    return quoted(path) + " was moved to the Trash while " + volumes + " got mounted inside it, and it couldn\u2019t be "
        + "moved back (" + describe(movedBackError) + "); unmount " + (one ? "it" : "them")
        + " before you empty the Trash.";
}

// failure.error matters for two kinds. For HoldsMount, 0 means the folder was left in place and
// anything else that moving it back failed; for System it selects the sentence.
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
    case Kind::HoldsMount:
        return holdsMountMessage(path, failure.mounts, failure.error);
    case Kind::System:
        break;
    }
    if (failure.error == EACCES || failure.error == EPERM)
        return prefix + " because you don\u2019t have permission to access it.";
    return prefix + ": " + describe(failure.error) + ".";
}

// The named cases are fragments for the brackets in partialMessage(), so they have neither a
// capital nor a full stop.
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
    // The first reason follows a colon and a second one a semicolon, and either may stand alone.
    // With both, the text runs "only partly removed: another file system ...; it stopped at ...".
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

// Both overloads end here; `missing` only chooses the sentence for ENOENT, kMissing or the mode's
// own. Each failing step calls fail() and continues, so a path reaches `succeeded` only after
// passing them all, and never lands in both lists. A path given twice is judged twice: once the
// first pass has removed the item, the second reports it as missing.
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
            // Wrapping the errno as a Trash failure lets trashMessage() word an item that could
            // not be looked at in the same way as a move that failed.
            const FreedesktopTrash::Failure failure {judged.error == ENOENT ? Kind::Missing : Kind::System,
                                                     judged.error, {}};
            fail(mode == RemovalMode::Trash ? trashMessage(path, failure) : deletionMessage(path, judged.error));
            continue;
        }
        // Measured before the removal, as there is nothing left to measure afterwards. The walk
        // also yields the mounts that Trash mode checks below.
        const Measured measured = measureJudged(judged);
        if (afterJudgement)
            afterJudgement(path);
        // The path must still name what was judged: a folder on the way swapped for a link now leads elsewhere.
        if (std::string changed = guard.confirm(path, judged); !changed.empty()) {
            fail(std::move(changed));
            continue;
        }

        if (mode == RemovalMode::Trash) {
            // Asked again by the move itself, as close to the rename as it gets.
            if (!measured.mounts.empty()) {
                // The measuring walk does not enter hidden folders, so a mount inside one is
                // absent from this list; the mount table behind mountsBelow() covers those. The 0
                // says that nothing has been moved.
                fail(holdsMountMessage(path, measured.mounts, 0));
                continue;
            }
            const auto mountsBelow = [&guard](int folder) { return guard.mountsBelow(folder); };
            if (const auto failure = trash.moveToTrash(judged, mountsBelow)) {
                // HoldsMount with an errno means the folder is in the Trash and could not be moved
                // back. The item has left its path although the removal failed, so the failure is
                // marked as partly removed, and no bytes are counted.
                const bool moved = failure->kind == FreedesktopTrash::Failure::Kind::HoldsMount && failure->error != 0;
                fail(trashMessage(path, *failure), moved);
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
                // Counts what the removal itself reports as deleted; the size measured beforehand
                // would include what stayed.
                outcome.bytesFreed += result.removedBytes;
                continue;
            }
            if (!result.removed) {
                // When the folder stayed but no errno was reported, EXDEV selects the sentence
                // about a file system mounted inside it.
                fail(deletionMessage(path, result.error != 0 ? result.error : EXDEV));
                continue;
            }
        }
        outcome.succeeded.push_back(path);
        // Hidden files inside a folder go with it but are not part of this sum, so it can be lower
        // than the space the folder took up.
        outcome.bytesFreed += measured.bytes;
    }
    return outcome;
}

// lstat() describes a link itself, so a link to a folder takes the file branch and returns its own
// size.
std::uint64_t TrashService::itemSize(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    return S_ISDIR(st.st_mode) ? directorySize(path) : fileSize(path);
}

std::uint64_t TrashService::directorySize(const std::string& path)
{
    // If the folder has vanished since itemSize() looked, the open fails and measureFolder() turns
    // the invalid descriptor into 0.
    return measureFolder(UniqueFd(::open(path.c_str(), kOpenDirectory))).bytes;
}

std::uint64_t TrashService::fileSize(const std::string& path)
{
    struct stat st {};
    // A negative size must not reach the cast: -1 would become 18446744073709551615.
    if (::lstat(path.c_str(), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace vostrand
