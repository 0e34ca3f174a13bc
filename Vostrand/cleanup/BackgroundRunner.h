#pragma once

#include <functional>

namespace vostrand {

// Runs a piece of work off the GUI thread; the work posts its own result back. Tests pass a runner that queues the
// work and runs it when the test says.
using BackgroundRunner = std::function<void(std::function<void()> work)>;

// The global thread pool, and a pool of its own whose threads run at low priority (measuring folders).
BackgroundRunner userInitiatedRunner();
BackgroundRunner lowPriorityRunner();

} // namespace vostrand
