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

// An opener still at work when a short grace ends that gives up later, as xdg-open probing a busy desktop does:
// notes its parent (the waiter that watches it) in "late-waiter" beside itself, stays until "late-release" appears
// there, then exits with `exitCode`. Returns its path.
inline std::string writeLateFailingOpener(TempTree& tree, int exitCode)
{
    tree.file("late-opener", "#!/bin/sh\ndir=$(dirname \"$0\")\n"
                             "echo $PPID >\"$dir/late-waiter.tmp\" && mv \"$dir/late-waiter.tmp\" \"$dir/late-waiter\"\n"
                             "while [ -d \"$dir\" ] && [ ! -e \"$dir/late-release\" ]; do sleep 0.05; done\n"
                             "exit " + std::to_string(exitCode) + "\n");
    tree.chmod("late-opener", 0755);
    return tree.path("late-opener");
}

} // namespace testsupport
