#pragma once

#include "Platform/MountTable.h"

#include <functional>
#include <string>
#include <vector>

namespace vostrand {

// Decides whether an item may be handed to the trash service: never "/", a folder directly inside "/", the home
// folder or a folder that holds it, a mount point, or anything that is not an existing local item. The answer is a
// sentence for the user, empty when the item may go.
//
// checkPath() looks only at the path and the mount table (no file-system access to the item, so the GUI thread may
// ask it); check() adds the existence test (lstat) and belongs off the GUI thread. Immutable after construction;
// any thread may ask.
class RemovalGuard {
public:
    using MountTableSource = std::function<std::vector<platform::MountEntry>()>;

    static constexpr const char* kSystemFolder = "Vostrand doesn't remove \"/\" or the folders directly inside it.";
    static constexpr const char* kHomeFolder = "Vostrand doesn't remove your home folder or the folders that hold it.";
    static constexpr const char* kMountPoint = "Vostrand doesn't remove a mounted volume's folder.";
    static constexpr const char* kNotLocal = "Only items on this computer can be removed.";
    static constexpr const char* kMissing = "The item is no longer there.";

    // Defaults: the user's home folder and the process's mount table.
    RemovalGuard();
    RemovalGuard(std::string home, MountTableSource mounts);

    std::string checkPath(const std::string& path) const;
    std::string check(const std::string& path) const;

private:
    std::string m_home;
    MountTableSource m_mounts;
};

} // namespace vostrand
