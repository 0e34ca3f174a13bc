#pragma once

#include "Platform/Clock.h"
#include "Vostrand/cleanup/finder/DuplicateStream.h"

#include <functional>
#include <optional>

namespace vostrand {

// One search of the duplicate finder, start to end, on the calling thread. DuplicateService runs these one at a time
// on its worker; what the stream carries, and when, is described there and in DuplicateSearch.cpp.
class DuplicateSearch {
public:
    enum class Mode {
        fast,
        reference,
    };

    struct Settings {
        Mode mode = Mode::fast;
        int readsInFlight = 1;
        const platform::Clock* clock = nullptr;
        // When the last throttled progress element was sent, by this search or an earlier one; updated here.
        std::optional<platform::Clock::TimePoint>* lastEmit = nullptr;
        // Cancellation asked for (besides the consumer ending the stream).
        std::function<bool()> cancelled;
    };

    static void run(const FileTreePtr& tree, const FileNode& root, DuplicateSink& sink, const Settings& settings);
};

} // namespace vostrand
