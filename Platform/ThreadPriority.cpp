#include "Platform/ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

// On Linux a nice value belongs to a thread, and PRIO_PROCESS with a thread's id addresses that thread alone.
int thisThreadsNiceness()
{
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 ? value : 0;
}

int lowerThisThreadsPriority(int steps)
{
    const int current = thisThreadsNiceness();
    if (steps <= 0)
        return current;
    const int wanted = std::min(current + steps, 19);
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), wanted) != 0)
        return current;
    return wanted;
}

} // namespace platform
