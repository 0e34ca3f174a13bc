#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"
#include "Vostrand/cleanup/removal/TrashService.h"

#include <functional>
#include <string>
#include <vector>

namespace vostrand {

// Moves chosen copies of duplicate groups to the Trash, never the last copy of a group. Just before anything moves,
// each group touched is checked again, every file opened with the finder's rule (no link followed): every copy to
// move, and at least one copy it keeps, must still be the regular file the search read, with the same identity
// (device, inode), size and modification and change times. A file rewritten in place since the search is no longer
// known to be a copy. When a group fails the check, none of its paths move and each is reported as failed.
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

    // Whether the request may go ahead: its copies to move are unchanged since the search and a copy it keeps is too.
    static bool stillHolds(const Request& request);
};

} // namespace vostrand
