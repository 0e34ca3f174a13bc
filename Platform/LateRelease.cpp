#include "Platform/LateRelease.h"

#include "Platform/JobThread.h"
#include "Platform/ThreadPriority.h"

namespace platform {

namespace {

// Never destroyed: the thread may still run while the process's static objects go.
JobThread& releaser()
{
    static JobThread* const instance = [] {
        // Unmapping is what the kernel does anyway when the process ends: the quit does not wait for it.
        auto* thread = new JobThread("late release", JobThread::AtQuit::mayDrop);
        // Behind the threads that do the work the user waits for.
        thread->post([] { lowerThisThreadsPriority(5); });
        return thread;
    }();
    return *instance;
}

} // namespace

void releaseLater(std::function<void()> release)
{
    releaser().post(std::move(release));
}

void waitForLateReleases()
{
    releaser().waitUntilIdle();
}

} // namespace platform
