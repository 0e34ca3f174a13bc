#include "Vostrand/cleanup/removal/GuardedRemoval.h"

namespace vostrand {

TrashService::RemovalOutcome removeGuarded(const std::vector<std::string>& paths, TrashService::RemovalMode mode,
                                           const RemovalGuard& guard)
{
    TrashService::RemovalOutcome outcome;
    for (const std::string& path : paths) {
        const std::string refusal = guard.check(path);
        if (!refusal.empty()) {
            outcome.failed.push_back({path, refusal});
            continue;
        }
        TrashService::RemovalOutcome one = TrashService::remove({path}, mode);
        outcome.succeeded.insert(outcome.succeeded.end(), one.succeeded.begin(), one.succeeded.end());
        outcome.failed.insert(outcome.failed.end(), one.failed.begin(), one.failed.end());
        outcome.bytesFreed += one.bytesFreed;
    }
    return outcome;
}

} // namespace vostrand
