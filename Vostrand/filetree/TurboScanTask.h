#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/SubtreeWalker.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vostrand {

// One piece of the parallel engine's work: a top-level item, or a folder handed off by another walk. A task is
// walked by one worker; the scheduler owns the handed-off ones and the scan owns the top-level ones.
struct TurboScanTask {
    enum class Kind {
        folder,      // a top-level folder, walked
        package,     // a top-level package, walked and folded into one file node
        otherDevice, // a top-level folder on another file system: its own entry size, not entered
        protectedFolder, // a top-level folder left out for lack of Full Disk Access: its own entry size, skipped
        handedOff,   // a folder met by another walk, walked here and grafted back into `parent`'s `node`
    };

    TurboScanTask() = default;
    ~TurboScanTask() { closeFolder(); }
    TurboScanTask(const TurboScanTask&) = delete;
    TurboScanTask& operator=(const TurboScanTask&) = delete;

    void closeFolder();

    Kind kind = Kind::folder;
    std::string path; // names the entries; a handed-off folder is reached through `folderFd` only
    std::string name;
    int folderFd = -1; // handedOff: the open folder, checked by the walk that met it to be the one it listed
    FolderIdentity identity{}; // top-level folders and packages: what the listing saw, checked when opened
    bool isPackage = false;    // otherDevice: shown as a package
    std::uint64_t ownSize = 0; // otherDevice, protectedFolder: the folder's own entry size
    FolderChainPtr outerFolders;
    TurboScanTask* family = nullptr; // the top-level task whose subtree this is (itself for a top-level task)
    TurboScanTask* parent = nullptr;
    FileTreeBuilder::Ref node = 0;
    std::size_t bucket = 0;

    std::unique_ptr<FileTreeBuilder> result; // null: nothing to show (the item vanished)
    FileTreeBuilder::Ref packageNode = 0;

    // Top-level tasks: unfinished work of the family, and its handed-off folders in the order they were made
    // (a folder is always handed off after the folder holding it, so parents come first).
    int unfinished = 1;
    std::vector<TurboScanTask*> handedOffWork;

    // Where the result's root and the rest of its records landed in the scan's builder.
    FileTreeBuilder::Ref placedAt = 0;
    std::size_t placedBase = 0;
};

} // namespace vostrand
