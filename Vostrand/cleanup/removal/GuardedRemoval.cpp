/*
 * Passes the paths, the mode and the caller's guard straight to TrashService and returns its
 * outcome.
 */
#include "Vostrand/cleanup/removal/GuardedRemoval.h"

namespace vostrand {

TrashService::RemovalOutcome removeGuarded(const std::vector<std::string>& paths, TrashService::RemovalMode mode,
                                           const RemovalGuard& guard)
{
    return TrashService::remove(paths, mode, guard);
}

} // namespace vostrand
