#pragma once

#include <string>
#include <vector>

namespace vostrand {

// Appends the entry names of the open folder `fd` to `names`, "." and ".." left out; `fd` itself stays open (the
// listing reads through a duplicate). Returns 0, or the errno that ended the listing early.
int listDirectory(int fd, std::vector<std::string>& names);

} // namespace vostrand
