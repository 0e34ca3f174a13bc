#pragma once

#include "support/TempTree.h"

#include <string>

namespace testsupport {

// An opener program in the manner of xdg-open: writes the URL it was given to "asked" beside itself and exits with
// `exitCode` (xdg-open exits 3 when no program takes the URL). Returns its path.
inline std::string writeFakeOpener(TempTree& tree, int exitCode)
{
    tree.file("opener", "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/asked\"\nexit " + std::to_string(exitCode)
                            + "\n");
    tree.chmod("opener", 0755);
    return tree.path("opener");
}

} // namespace testsupport
