#pragma once

#include "Vostrand/cleanup/finder/DuplicateStream.h"
#include "Vostrand/filetree/FileTree.h"

namespace vostrand {

// What the duplicates pane asks of a finder; DuplicateService is the real one, tests hand in fakes.
class DuplicateFinder {
public:
    virtual ~DuplicateFinder() = default;
    // Starts a search of the files below `root` (a node of `tree`) once any earlier search has ended; returns its
    // stream at once.
    virtual DuplicateStream findDuplicates(FileTreePtr tree, const FileNode* root) = 0;
    // Stops the searches asked for so far at their next check; searches asked for later are not affected.
    virtual void cancel() = 0;
};

} // namespace vostrand
