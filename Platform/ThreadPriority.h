#pragma once

namespace platform {

// Makes the calling thread yield to the process's other threads: its nice value goes up by `steps` (clamped to the
// system's 19). Threads it starts afterwards inherit the new value. An unprivileged process cannot take it back, so
// this is for threads that end with their work. Returns the thread's nice value after the call (as before when the
// system refused).
int lowerThisThreadsPriority(int steps);

// The calling thread's nice value.
int thisThreadsNiceness();

} // namespace platform
