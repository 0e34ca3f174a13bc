#pragma once

#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrand {

// Moves items into the user's trash the way the freedesktop.org Trash layout defines it, so that file managers can
// list and restore them: an item on the file system of the home trash ($XDG_DATA_HOME/Trash) goes there; an item on
// another file system goes to $topdir/.Trash/$uid (only when .Trash is a real folder with the sticky bit) or else
// to $topdir/.Trash-$uid. The .trashinfo file is created exclusively before the item is renamed next to it, and the
// item is renamed without replacing anything. Nothing is ever copied or deleted: when no usable trash exists on the
// item's own file system the move fails and the item stays where it was.
//
// Paths are byte strings (file names need not be UTF-8). Stateless apart from the home trash location read at
// construction; safe to use from any thread.
class FreedesktopTrash {
public:
    struct Failure {
        enum class Kind {
            Missing,       // nothing at the path
            NoUsableTrash, // the item's file system has no trash folder we may use
            Changed,       // the name no longer stands for the item that was judged
            HoldsMount,    // a mount lies below the folder (`mounts`); left in place, unless `error` says that a
                           // move back out of the trash failed with that errno
            System,        // a system call failed; `error` holds its errno
        };
        Kind kind = Kind::System;
        int error = 0;
        std::vector<std::string> mounts; // HoldsMount: the mount points below the folder, relative to it
        bool operator==(const Failure&) const = default;
    };

    // Uses $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when XDG_DATA_HOME is unset, empty or relative.
    FreedesktopTrash();
    explicit FreedesktopTrash(std::string homeTrash);

    const std::string& homeTrash() const { return m_homeTrash; }

    // The mount points below an opened folder, relative to it.
    using MountsBelow = std::function<std::vector<std::string>(int folder)>;

    // Moves the item the guard judged (and allowed), named in the folder its judgement opened; empty on success. The
    // home trash and a top-level trash folder are created when missing. A folder is asked `mountsBelow` right before
    // the rename, and again right after it: a mount that appeared in between has the folder moved back.
    std::optional<Failure> moveToTrash(const RemovalGuard::Judgement& judged, const MountsBelow& mountsBelow = {}) const;

    static std::string defaultHomeTrash();
    // Percent-encodes everything but unreserved characters and '/', as the Path key of a .trashinfo expects.
    static std::string encodePath(const std::string& path);

private:
    std::string m_homeTrash;
};

} // namespace vostrand
