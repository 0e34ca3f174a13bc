/*
 * Lets go of a hand-off's parent descriptor; repeated calls do nothing.
 */
#include "Vostrand/filetree/TurboScanTask.h"

#include <unistd.h>

namespace vostrand {

void TurboHandOff::closeFolder()
{
    if (parentFd >= 0)
        ::close(parentFd);
    parentFd = -1;
}

} // namespace vostrand
