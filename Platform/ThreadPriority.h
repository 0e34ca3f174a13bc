#pragma once

namespace platform {

// How far below normal background work runs: far enough that the GUI thread, woken for a frame while every processor
// is busy, gets one at once instead of waiting out a worker's time slice.
inline constexpr int kBackgroundNiceness = 10;

// Lowers the calling thread's scheduling priority to the nice value `niceness` (0 normal, 19 lowest) unless it
// already runs that low; threads it starts from then on inherit the value. A thread can never take a higher priority
// back, so this is for threads that only ever do background work. Returns whether the thread now runs at least that
// low.
bool runThisThreadAtNiceness(int niceness);

// The calling thread's nice value.
int thisThreadNiceness();

} // namespace platform
