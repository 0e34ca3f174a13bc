#include "Platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id sets that thread's alone.
id_t thisThread()
{
    return static_cast<id_t>(::gettid());
}

} // namespace

int thisThreadNiceness()
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, thisThread());
    return errno == 0 ? value : 0;
}

bool runThisThreadAtNiceness(int niceness)
{
    niceness = std::clamp(niceness, 0, 19);
    if (thisThreadNiceness() >= niceness)
        return true;
    return ::setpriority(PRIO_PROCESS, thisThread(), niceness) == 0;
}

} // namespace platform
