#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/SubtreeWalker.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vostrand {

// One subtree of the parallel engine's result: a top-level item, or a folder handed off by another walk. A task is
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
    TurboScanTask(const TurboScanTask&) = delete;
    TurboScanTask& operator=(const TurboScanTask&) = delete;

    Kind kind = Kind::folder;
    std::string path; // top-level items; a handed-off folder's path is its hand-off's path and its name
    std::string name;
    FolderIdentity identity{}; // what the listing saw, checked when the folder is opened
    bool isPackage = false;    // otherDevice: shown as a package
    std::uint64_t ownSize = 0; // otherDevice, protectedFolder: the folder's own entry size
    FolderChainPtr outerFolders; // top-level items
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

    // Top-level tasks: the root's child reserved for the result.
    FileTreeBuilder::Ref placedAt = 0;
};

// Sibling folders a walk handed off together, walked one after the other by one worker, each into a builder of
// its own. They are opened relative to their parent, which stays open until they have been.
struct TurboHandOff {
    TurboHandOff() = default;
    ~TurboHandOff() { closeFolder(); }
    TurboHandOff(const TurboHandOff&) = delete;
    TurboHandOff& operator=(const TurboHandOff&) = delete;

    void closeFolder();

    int parentFd = -1;
    std::string parentPath;
    FolderChainPtr outerFolders; // up to and including the parent
    TurboScanTask* family = nullptr;
    std::vector<TurboScanTask*> folders; // owned by the scheduler
};

} // namespace vostrand
