#include "Vostrand/cleanup/removal/PermanentRemoval.h"

#include "Vostrand/cleanup/removal/DirectoryListing.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down: its listing, how far the walk got, who it is (so that ".." is checked to lead back to
// it), whether it lies inside a hidden folder, and whether something inside it stays.
struct Frame {
    std::vector<std::string> names;
    std::size_t next = 0;
    ItemIdentity self;
    bool hidden = false;
    bool keeps = false;
};

bool isHidden(const std::string& name)
{
    return !name.empty() && name.front() == '.';
}

// Empties one opened folder bottom-up, one folder open at a time.
class Emptier {
public:
    Emptier(const ItemIdentity& folder, PermanentRemoval::Result& result)
        : m_folder(folder)
        , m_result(result)
    {
    }

    // Stops at the first failure (recorded in the result); mounts inside are left and recorded.
    void run(UniqueFd fd)
    {
        if (!enter(std::move(fd), m_folder, false, ""))
            return;
        while (!m_frames.empty()) {
            if (m_frames.back().next == m_frames.back().names.size()) {
                if (!leave())
                    return;
                continue;
            }
            Frame& frame = m_frames.back();
            const std::string name = frame.names[frame.next++];
            const bool hidden = frame.hidden || isHidden(name);
            const auto entry = identityAt(m_fd.get(), name);
            if (!entry) {
                if (errno == ENOENT)
                    continue;
                stop(errno, relative(name));
                return;
            }
            // A folder or a file may have another file system mounted on it.
            if (!onThisMount(*entry)) {
                leaveMount(name);
                continue;
            }
            if (!entry->isDirectory()) {
                if (::unlinkat(m_fd.get(), name.c_str(), 0) == 0) {
                    ++m_result.removedEntries;
                    m_result.removedBytes += hidden ? 0 : entry->size;
                } else if (errno != ENOENT) {
                    stop(errno, relative(name));
                    return;
                }
                continue;
            }
            UniqueFd child(::openat(m_fd.get(), name.c_str(), kOpenDirectory));
            if (!child.valid()) {
                if (errno == ENOENT)
                    continue;
                stop(errno, relative(name));
                return;
            }
            // A volume may have been mounted there since the look above: the open went into it.
            const auto opened = identityAt(child.get(), "");
            if (!opened) {
                stop(errno, relative(name));
                return;
            }
            if (!onThisMount(*opened)) {
                leaveMount(name);
                continue;
            }
            if (!enter(std::move(child), *opened, hidden, relative(name)))
                return;
        }
    }

private:
    bool onThisMount(const ItemIdentity& entry) const { return !entry.mountRoot && entry.sameMount(m_folder); }

    bool enter(UniqueFd fd, const ItemIdentity& self, bool hidden, const std::string& where)
    {
        Frame frame;
        frame.self = self;
        frame.hidden = hidden;
        const int error = listDirectory(fd.get(), frame.names);
        m_fd = std::move(fd);
        m_frames.push_back(std::move(frame));
        if (error != 0) {
            stop(error, where);
            return false;
        }
        return true;
    }

    // From a finished folder back to its parent through "..", checked to be the folder the walk came from, and the
    // finished folder removed there unless something inside it stays.
    bool leave()
    {
        const bool keeps = m_frames.back().keeps;
        m_frames.pop_back();
        if (m_frames.empty())
            return true;
        Frame& parent = m_frames.back();
        const std::string& emptied = parent.names[parent.next - 1];
        UniqueFd up(::openat(m_fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto upIdentity = up.valid() ? identityAt(up.get(), "") : std::nullopt;
        if (!upIdentity || !upIdentity->sameItem(parent.self)) {
            // The folder was moved elsewhere while it was emptied: what remains of it is not followed.
            stop(ESTALE, relative(emptied));
            return false;
        }
        m_fd = std::move(up);
        if (keeps) {
            parent.keeps = true;
            return true;
        }
        if (::unlinkat(m_fd.get(), emptied.c_str(), AT_REMOVEDIR) == 0) {
            ++m_result.removedEntries;
        } else if (errno != ENOENT) {
            stop(errno, relative(emptied));
            return false;
        }
        return true;
    }

    void leaveMount(const std::string& name)
    {
        m_result.mountsLeft.push_back(relative(name));
        m_frames.back().keeps = true;
    }

    void stop(int error, const std::string& where)
    {
        m_result.error = error;
        m_result.stoppedAt = where;
    }

    // The path of `name` in the current folder, relative to the folder being emptied.
    std::string relative(const std::string& name) const
    {
        std::string path;
        for (std::size_t i = 0; i + 1 < m_frames.size(); ++i)
            path += m_frames[i].names[m_frames[i].next - 1] + "/";
        return path + name;
    }

    const ItemIdentity m_folder;
    PermanentRemoval::Result& m_result;
    std::vector<Frame> m_frames;
    UniqueFd m_fd;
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
    Emptier(*opened, result).run(std::move(folder));
    if (result.error != 0 || !result.mountsLeft.empty())
        return result;

    const auto before = identityAt(parent, judged.name);
    if (!before) {
        // Gone already: everything it held went with it.
        result.removed = errno == ENOENT;
        result.error = result.removed ? 0 : errno;
        return result;
    }
    if (!before->sameItem(judged.item)) {
        result.error = ESTALE;
        return result;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        result.removed = true;
    else
        result.error = errno;
    return result;
}

} // namespace vostrand
