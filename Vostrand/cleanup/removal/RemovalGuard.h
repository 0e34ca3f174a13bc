#pragma once

#include "Platform/MountTable.h"
#include "Vostrand/cleanup/removal/ItemIdentity.h"
#include "Vostrand/cleanup/removal/UniqueFd.h"

#include <functional>
#include <string>
#include <vector>

namespace vostrand {

// Decides whether an item may be removed: never "/", an entry directly inside "/", the home folder or a folder that
// holds it, a mounted volume's folder, or anything that is not an existing local item. The answer is a sentence for
// the user, empty when the item may go.
//
// judge() decides by what the item is, never by how its path is spelled: it opens the item's folder once (the path
// resolved exactly once, links on the way followed) and looks at the item relative to that folder without following
// a link. The item is refused when it is the root of a mount or lies on another mount than its folder, or when its
// (device, inode) is that of "/", of the home folder or of any folder above it (each of them looked up, never
// compared as text); an entry whose folder is "/" is refused too. Both kinds of removal act through the folder the
// judgement opened and check that the name there is still the item judged.
//
// checkPath() is a quick first answer from the text and the mount table alone (no file-system access, so the GUI
// thread may ask it when an item is collected); removals always ask judge().
//
// Immutable after construction; any thread may ask. judge(), confirm() and check() touch the file system and belong
// off the GUI thread.
class RemovalGuard {
public:
    using MountTableSource = std::function<std::vector<platform::MountEntry>()>;

    static constexpr const char* kSystemFolder = "Vostrand doesn't remove \"/\" or the folders directly inside it.";
    static constexpr const char* kHomeFolder = "Vostrand doesn't remove your home folder or the folders that hold it.";
    static constexpr const char* kMountPoint = "Vostrand doesn't remove a mounted volume's folder.";
    static constexpr const char* kNotLocal = "Only items on this computer can be removed.";
    static constexpr const char* kMissing = "The item is no longer there.";
    static constexpr const char* kChanged = "The item changed before it could be removed, so it was left alone.";

    // What judge() found. When allowed, `parent` is the item's folder, opened once (O_PATH), and `item` what is named
    // `name` in it: the removal acts through these and nothing else.
    struct Judgement {
        std::string refusal; // one of the sentences above; empty when allowed or when the item could not be seen
        int error = 0;       // errno when the item could not be looked at (ENOENT: nothing there)
        UniqueFd parent;
        std::string name;
        ItemIdentity item;
        ItemIdentity folder; // the parent's own identity

        bool allowed() const { return refusal.empty() && error == 0; }
    };

    // Defaults: the user's home folder and the process's mount table.
    RemovalGuard();
    RemovalGuard(std::string home, MountTableSource mounts);

    std::string checkPath(const std::string& path) const;
    Judgement judge(const std::string& path) const;
    // Empty when `path` still leads to the item `judged` found; otherwise why not: the guard's refusal of what it
    // leads to now, kMissing, or kChanged.
    std::string confirm(const std::string& path, const Judgement& judged) const;
    // judge() as a sentence: its refusal, kMissing when the item cannot be looked at, else empty.
    std::string check(const std::string& path) const;
    // The mount points below the open folder `folder`, relative to it, from the mount table: compared with the
    // folder's canonical path as opened (however its path was spelled) and with its place in its file system (see
    // platform::mountPointsBelow). Sees mounts that a walk cannot, such as one that refuses to be looked at.
    std::vector<std::string> mountsBelow(int folder) const;

private:
    // (device, inode) of the home folder and of every folder that holds it.
    std::vector<ItemIdentity> homeAndHolders() const;

    std::string m_home;
    MountTableSource m_mounts;
};

} // namespace vostrand
