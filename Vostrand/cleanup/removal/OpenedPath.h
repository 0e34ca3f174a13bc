#pragma once

#include <string>

namespace vostrand {

// Where the open file `fd` is now, as the kernel names it (links resolved, after any rename); empty when it cannot
// tell.
std::string openedPath(int fd);

} // namespace vostrand
