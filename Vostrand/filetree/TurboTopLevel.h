#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ScanEntryRules.h"
#include "Vostrand/filetree/TurboProgressMerge.h"
#include "Vostrand/filetree/TurboScanTask.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vostrand {

// The parallel scan's top level: the root is listed here, its files go straight into the root's builder in listing
// order and every other item becomes a task, dealt to the workers' buckets (item i to bucket i mod n).
struct TurboTopLevel {
    TurboTopLevel() = default;
    ~TurboTopLevel();
    TurboTopLevel(const TurboTopLevel&) = delete;
    TurboTopLevel& operator=(const TurboTopLevel&) = delete;

    std::vector<std::unique_ptr<TurboScanTask>> tasks;
    std::vector<std::deque<TurboScanTask*>> buckets;
    // The root, open for the whole scan: workers open the top-level folders relative to it.
    int rootFd = -1;

    // Lists `rootPath` with the walker's per-entry step. False when the root cannot be listed (`error` says why).
    bool list(const std::string& rootPath, const ScanEntryRules::Options& rules, int workers, FileTreeBuilder& root,
              TurboProgressMerge& progress, std::string& error);
};

} // namespace vostrand
