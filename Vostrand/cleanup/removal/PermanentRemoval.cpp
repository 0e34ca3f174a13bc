/*
 * Removes a judged item through the descriptor of its parent folder. Anything but a folder is
 * unlinked at once; a folder is opened, compared with the judged identity, emptied by a FolderWalk
 * that calls back into Emptier, and then unlinked itself. Emptier and remove share one Result: an
 * error or a remaining mount recorded there keeps the folder in place.
 */
#include "Vostrand/cleanup/removal/PermanentRemoval.h"

#include "Vostrand/cleanup/removal/FolderWalk.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empties one opened folder bottom-up: files as they are met, each folder once the walk has left it, unless a mount
// lies below it. Stops at the first failure, recorded in the result.
class Emptier {
public:
    Emptier(FolderWalk& walk, PermanentRemoval::Result& result)
        : m_walk(walk)
        , m_result(result)
    {
    }

    FolderWalk::Action entry(const std::string& name, const ItemIdentity& item)
    {
        if (item.isDirectory())
            return FolderWalk::Action::enter;
        // An entry that vanished in the meantime (ENOENT) is passed over without being counted.
        if (::unlinkat(m_walk.folder(), name.c_str(), 0) == 0) {
            ++m_result.removedEntries;
            m_result.removedBytes += m_walk.hidden(name) ? 0 : item.size;
        } else if (errno != ENOENT) {
            failed(errno, name);
            return FolderWalk::Action::stop;
        }
        return FolderWalk::Action::next;
    }

    void mount(const std::string& name) { m_result.mountsLeft.push_back(m_walk.relative(name)); }

    bool failed(int error, const std::string& name)
    {
        m_result.error = error;
        m_result.stoppedAt = m_walk.relative(name);
        return false;
    }

    bool left(const std::string& name, bool keeps)
    {
        // A folder that still holds a mount cannot be removed; leaving it is no failure, so the
        // walk goes on.
        if (keeps)
            return true;
        if (::unlinkat(m_walk.folder(), name.c_str(), AT_REMOVEDIR) == 0) {
            ++m_result.removedEntries;
            return true;
        }
        return errno == ENOENT || failed(errno, name);
    }

private:
    FolderWalk& m_walk;
    PermanentRemoval::Result& m_result;
};

} // namespace

PermanentRemoval::Result PermanentRemoval::remove(const RemovalGuard::Judgement& judged)
{
    Result result;
    const int parent = judged.parent.get();
    const char* name = judged.name.c_str();
    const auto now = identityAt(parent, judged.name);
    if (!now) {
        result.error = errno;
        return result;
    }
    // The type is compared as well because an inode number can be reused by an item of another
    // kind.
    if (!now->sameItem(judged.item) || now->isDirectory() != judged.item.isDirectory()) {
        result.changed = true;
        return result;
    }
    if (!judged.item.isDirectory()) {
        if (::unlinkat(parent, name, 0) == 0)
            result.removed = true;
        else
            result.error = errno;
        return result;
    }

    UniqueFd folder(::openat(parent, name, kOpenDirectory));
    // Looks at the descriptor, not the name: whatever happens to the name from here on, the walk
    // works on the folder checked here.
    const auto opened = folder.valid() ? identityAt(folder.get(), "") : std::nullopt;
    if (!opened) {
        if (errno == ENOTDIR || errno == ELOOP)
            result.changed = true; // replaced by a file or a link since the look above
        else
            result.error = errno;
        return result;
    }
    if (!opened->sameItem(judged.item)) {
        result.changed = true;
        return result;
    }
    FolderWalk walk(std::move(folder), *opened);
    Emptier emptier(walk, result);
    walk.run(emptier);
    if (result.error != 0 || !result.mountsLeft.empty())
        return result;

    // The walk worked on the descriptor, but the last unlink goes by name, so the name is compared
    // once more first.
    const auto before = identityAt(parent, judged.name);
    if (!before) {
        // Gone already: everything it held went with it.
        result.removed = errno == ENOENT;
        result.error = result.removed ? 0 : errno;
        return result;
    }
    if (!before->sameItem(judged.item)) {
        // Reported as an error and not as `changed`, which promises that nothing was done; the
        // contents are gone by now.
        result.error = ESTALE;
        return result;
    }
    // AT_REMOVEDIR takes only an empty folder, so an entry created since the walk ends up as an
    // error here.
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        result.removed = true;
    else
        result.error = errno;
    return result;
}

} // namespace vostrand
