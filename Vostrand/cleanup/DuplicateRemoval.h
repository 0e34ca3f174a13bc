#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"
#include "Vostrand/cleanup/removal/TrashService.h"

#include <functional>
#include <string>
#include <vector>

namespace vostrand {

// Moves chosen copies of duplicate groups to the Trash, never the last copy of a group: before anything moves, each
// group touched must keep a file that is not being removed and is still the regular file of the group's size and
// of the identity (device, inode) it had when its content was read. When no such copy is left, none of that group's
// paths move and each is reported as failed.
//
// Blocking; runs on a worker thread.
class DuplicateRemoval {
public:
    // The copies to remove from one group, as indices into its files.
    struct Request {
        DuplicateGroup group;
        std::vector<std::size_t> remove;
    };

    using Remove = std::function<TrashService::RemovalOutcome(const std::vector<std::string>& paths)>;

    static constexpr const char* kNoCopyLeft = "No other copy of this file is left, so it was kept.";

    // The paths of every request in order; the outcome lists each of them, in that order.
    static std::vector<std::string> paths(const std::vector<Request>& requests);
    // `remove` defaults to moving to the Trash.
    static TrashService::RemovalOutcome run(const std::vector<Request>& requests, const Remove& remove = {});

    // Whether the group still has a copy outside `remove` that is the file it was when the search read it.
    static bool keepsACopy(const Request& request);
};

} // namespace vostrand
