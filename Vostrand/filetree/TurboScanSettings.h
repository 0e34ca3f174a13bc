#pragma once

#include <functional>
#include <string_view>

namespace vostrand {

enum class TurboScanSharing {
    whenIdle,    // a walk hands a folder off only while a worker waits for work
    everyFolder, // every folder below the top level is handed off (tests: the most grafting there can be)
    halfAlways,  // at every chance a walk or a hand-off gives half of what it may, as if a worker always waited
                 // (tests: the most splitting there can be)
};

struct TurboScanSettings {
    int processors = 0; // overrides the processors the process may run on (0: ask the system)
    TurboScanSharing sharing = TurboScanSharing::whenIdle;
    // Called on a worker with a folder's path and the walk's cancel check right before the folder is opened to be
    // entered (tests: to change the tree between listing and entering, or to hold the walk until it is cancelled).
    std::function<void(std::string_view path, const std::function<bool()>& isCancelled)> beforeEntering = {};
    // Added to the nice value of the scan's threads, workers included. A window scanning on every processor keeps its
    // own thread from waiting behind the workers for one; the scan loses nothing while that thread sleeps.
    int niceness = 0;
    // What a window's scans add: a woken GUI thread gets a processor sooner, and the scan still holds its own against
    // other programs.
    static constexpr int kBesideAWindow = 5;
};

} // namespace vostrand
