#pragma once

#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "Vostrand/cleanup/removal/TrashService.h"

#include <string>
#include <vector>

namespace vostrand {

// The trash service behind the given removal guard: each item is judged just before its removal (it may have become a
// mount point or vanished since it was collected); a refused item fails with the guard's sentence and is not
// touched. Blocking: runs off the GUI thread. The outcome keeps the input order in both lists.
TrashService::RemovalOutcome removeGuarded(const std::vector<std::string>& paths, TrashService::RemovalMode mode,
                                           const RemovalGuard& guard);

} // namespace vostrand
