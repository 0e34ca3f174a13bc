#pragma once

#include "Vostrand/cleanup/removal/DirectoryListing.h"
#include "Vostrand/cleanup/removal/ItemIdentity.h"
#include "Vostrand/cleanup/removal/UniqueFd.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

namespace vostrand {

// Walks an opened folder's tree depth first with one folder open at a time, so that trees of any depth are walked
// exactly and with few descriptors. Links are never followed and no folder on another mount is entered: an entry on
// another mount (or the root of one) is handed to the visitor as a mount, and the folders that hold it are marked to
// keep. Every way back up goes through "..", checked to lead to the folder the walk came from; when it does not (the
// tree moved under the walk) the walk ends with ESTALE.
//
// The visitor decides what each entry means:
//   Action entry(const std::string& name, const ItemIdentity& item)  an entry on the walked mount; `enter` opens a
//                                                                     folder and walks it, `stop` ends the walk
//   void mount(const std::string& name)                               an entry on another mount, never entered
//   bool failed(int error, const std::string& name)                   an entry could not be looked at or opened, or
//                                                                     (name "") the current folder not listed in
//                                                                     full, or (ESTALE) the walk lost its way back
//                                                                     from the folder `name`; false ends the walk
//   bool left(const std::string& name, bool keeps)                    a folder's walk ended and the walk is back in
//                                                                     its parent; `keeps`: a mount lies below it
// An entry that vanished meanwhile is passed over. relative() and folder() may be asked from inside any of these.
//
// Blocking; any thread; one walk per object.
class FolderWalk {
public:
    enum class Action { next, enter, stop };

    // `self` is the identity of the opened `folder`; the walk stays on its mount.
    FolderWalk(UniqueFd folder, const ItemIdentity& self)
        : m_root(self)
        , m_fd(std::move(folder))
    {
    }

    template <typename Visitor>
    void run(Visitor& visitor);

    // The folder being listed now.
    int folder() const { return m_fd.get(); }
    // The path of `name` in the current folder, relative to the walked folder.
    std::string relative(const std::string& name) const;
    // Whether `name` in the current folder is hidden or lies inside a hidden folder.
    bool hidden(const std::string& name) const;

private:
    struct Frame {
        std::vector<std::string> names;
        std::size_t next = 0;
        ItemIdentity self;
        bool hidden = false;
        bool keeps = false;
    };

    static constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    enum class Look { onWalkedMount, passedOver, stop };

    bool onWalkedMount(const ItemIdentity& item) const { return !item.mountRoot && item.sameMount(m_root); }
    // What `item` of the current folder, as looked at (nothing: errno says why), means for the walk: one to visit,
    // one passed over (vanished, failed, or on another mount), or the end of the walk.
    template <typename Visitor>
    Look look(Visitor& visitor, Frame& frame, const std::string& name, const std::optional<ItemIdentity>& item);
    // Lists the now current folder `fd` into a new frame; the listing's errno, 0 when complete.
    int push(UniqueFd fd, const ItemIdentity& self, bool hidden);
    // Back through ".." to the parent frame; false (ESTALE) when ".." is not the folder the walk came from.
    bool up();

    const ItemIdentity m_root;
    UniqueFd m_fd;
    std::vector<Frame> m_frames;
};

template <typename Visitor>
void FolderWalk::run(Visitor& visitor)
{
    if (const int error = push(std::move(m_fd), m_root, false); error != 0 && !visitor.failed(error, ""))
        return;
    while (!m_frames.empty()) {
        if (m_frames.back().next == m_frames.back().names.size()) {
            const bool keeps = m_frames.back().keeps;
            if (m_frames.size() == 1)
                return;
            if (!up()) {
                visitor.failed(ESTALE, m_frames.back().names[m_frames.back().next - 1]);
                return;
            }
            Frame& parent = m_frames.back();
            parent.keeps = parent.keeps || keeps;
            if (!visitor.left(parent.names[parent.next - 1], keeps))
                return;
            continue;
        }
        Frame& frame = m_frames.back();
        const std::string& name = frame.names[frame.next++];
        // A folder or a file may have another file system mounted on it.
        const auto item = identityAt(m_fd.get(), name);
        if (const Look seen = look(visitor, frame, name, item); seen != Look::onWalkedMount) {
            if (seen == Look::stop)
                return;
            continue;
        }
        const Action action = visitor.entry(name, *item);
        if (action == Action::stop)
            return;
        if (action == Action::next || !item->isDirectory())
            continue;
        UniqueFd child(::openat(m_fd.get(), name.c_str(), kOpenDirectory));
        const auto opened = child.valid() ? identityAt(child.get(), "") : std::nullopt;
        // A volume may have been mounted there since the look above: the open went into it.
        if (const Look seen = look(visitor, frame, name, opened); seen != Look::onWalkedMount) {
            if (seen == Look::stop)
                return;
            continue;
        }
        const bool hiddenChild = hidden(name);
        if (const int error = push(std::move(child), *opened, hiddenChild); error != 0 && !visitor.failed(error, ""))
            return;
    }
}

template <typename Visitor>
FolderWalk::Look FolderWalk::look(Visitor& visitor, Frame& frame, const std::string& name,
                                  const std::optional<ItemIdentity>& item)
{
    if (!item)
        return errno == ENOENT || visitor.failed(errno, name) ? Look::passedOver : Look::stop;
    if (onWalkedMount(*item))
        return Look::onWalkedMount;
    frame.keeps = true;
    visitor.mount(name);
    return Look::passedOver;
}

} // namespace vostrand
