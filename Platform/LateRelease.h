#pragma once

#include <functional>

namespace platform {

// Freeing a large structure (a tree of millions of nodes) unmaps hundreds of megabytes, tens of milliseconds on
// whichever thread lets go last. That is often the GUI thread, and often at a moment nobody chose: a script value
// collected by the QML engine, a model reset. Such releases run here instead, in order, on one thread of their own.
//
// Threads: any. The thread starts with the first release and is never joined; what is still queued when the process
// ends goes with the process.
void releaseLater(std::function<void()> release);

// Waits until the release thread is idle, so every release handed over before the call has run (for tests and for
// benches that measure memory).
void waitForLateReleases();

} // namespace platform
