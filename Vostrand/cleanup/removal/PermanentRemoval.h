#pragma once

#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vostrand {

// Deletes a judged item for good, acting only through the folder its judgement opened: the item is opened with
// openat(folder, name, O_NOFOLLOW | O_DIRECTORY) (a file is looked at the same way), checked to be the (device,
// inode) on the mount that was judged, emptied relative to its own descriptor and then unlinked from the folder. A
// link swapped into the path after the judgement is never followed, so nothing outside the judged item is touched.
//
// A folder is emptied bottom-up with one folder open at a time (trees of any depth), links removed as themselves,
// never entering a folder on another mount: such a mount is left in place with the folders that hold it, and the
// removal goes on with the rest. Any other failure stops the removal where it happened.
//
// Blocking; any thread.
class PermanentRemoval {
public:
    struct Result {
        bool removed = false;                // the item is gone
        bool changed = false;                // the name no longer stood for the judged item: nothing was done
        int error = 0;                       // errno that stopped the removal, 0 when none did
        std::string stoppedAt;               // where it stopped, relative to the item ("" for the item itself)
        std::vector<std::string> mountsLeft; // mounts found inside the folder, relative to it, left in place
        std::uint64_t removedEntries = 0;    // entries inside the folder that were removed
        std::uint64_t removedBytes = 0;      // sizes of the visible files among them (names not starting with ".")

        // Something inside the folder was removed, but not the folder itself.
        bool partly() const { return !removed && removedEntries > 0; }
    };

    PermanentRemoval() = delete;

    static Result remove(const RemovalGuard::Judgement& judged);
};

} // namespace vostrand
