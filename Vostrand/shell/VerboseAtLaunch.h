#pragma once

#include <chrono>

namespace vostrand {

class SettingsStore;

// Whether this launch starts verbose logging from the stored switch. The switch counts only while the time it was
// switched on is under 24 hours old; a switch older than that, or without a readable time, is stored off, so verbose
// logging never outlives its window by more than one further launch window.
bool verboseAtLaunch(SettingsStore& store, std::chrono::system_clock::time_point now);

} // namespace vostrand
