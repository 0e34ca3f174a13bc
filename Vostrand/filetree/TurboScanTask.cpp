#include "Vostrand/filetree/TurboScanTask.h"

#include <unistd.h>

namespace vostrand {

void TurboScanTask::closeFolder()
{
    if (folderFd >= 0)
        ::close(folderFd);
    folderFd = -1;
}

} // namespace vostrand
