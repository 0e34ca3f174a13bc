#pragma once

#include "Vostrand/filetree/SubtreeWalker.h"
#include "Vostrand/filetree/TurboProgressMerge.h"
#include "Vostrand/filetree/TurboScanSettings.h"
#include "Vostrand/filetree/TurboScheduler.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vostrand {

// What every worker of one parallel scan shares.
struct TurboScanShared {
    ScanEntryRules::Options rules;
    TurboScheduler& scheduler;
    TurboProgressMerge& progress;
    CancelCheck isCancelled;
    int rootFd = -1; // the scan root, open: top-level items are opened relative to it
    std::function<void(std::string_view path, const std::function<bool()>& isCancelled)> beforeEntering;
    std::mutex failureMutex;
    std::optional<std::string> failure;
    // One large block from each worker's heap, freed once the scan's records are: freeing it lets that heap give
    // back its top, which malloc_trim() leaves alone in every heap but the main one (small frees never shrink it).
    std::vector<std::unique_ptr<char[]>> arenaTickets;
};

// One worker: takes tasks until none are left, walking each with the shared walker and counting what it meets.
// Lives on its own thread for one scan.
class TurboWorker final : public WalkListener {
public:
    explicit TurboWorker(TurboScanShared& shared)
        : m_shared(shared)
    {
    }

    void run(std::size_t index);

    // Gives a finished top-level item its place among the root's children: a package becomes its file node, any
    // other result a slot (`placedAt`). True when the item's results are to be joined into the tree.
    static bool reserve(FileTreeBuilder& root, TurboScanTask& top);

private:
    void perform(TurboScanTask& task);
    void perform(TurboHandOff& handOff);
    bool shareRest(bool walking);
    // A waiting worker claimed for a hand-off of folders in `parentFd` (kept open by a copy); null when nobody
    // waits any more or the copy fails.
    std::unique_ptr<TurboHandOff> claimHandOff(int parentFd);
    SubtreeWalker::Outcome walk(TurboScanTask& task, FileTreeBuilder& builder, FileTreeBuilder::Ref node);
    void walkHandedOff(TurboHandOff& handOff, TurboScanTask& folder, SubtreeWalker& walker, std::string& path);
    int openTopLevel(const TurboScanTask& task) const;

    void recordFolder(std::string_view path);
    void recordFile(std::uint64_t bytes, std::string_view path);
    void counted(std::string_view path);
    void flush(std::string_view path);

    void rootEntered(const WalkEntry& root) override;
    bool folderEntered(const WalkEntry& folder) override;
    bool fileFound(const WalkEntry& file, std::uint64_t size) override;
    void packageFound(const WalkEntry& package, std::uint64_t ownSize) override { recordFile(ownSize, package.path); }
    void packageBytes(std::uint64_t bytes) override { m_counts.bytes += bytes; }
    bool folderDone(const WalkEntry&, std::uint64_t, bool) override { return true; }
    void itemSkipped() override { ++m_counts.skipped; }
    Sharing wantsWork() override;
    bool handOff(const FolderHandOff& folders) override;

    TurboScanShared& m_shared;
    TurboCounts m_counts;
    TurboScanTask* m_task = nullptr;
    TurboHandOff* m_handOff = nullptr; // being walked: its folders from m_handOffNext on are not started yet
    std::size_t m_handOffNext = 0;
    bool m_countRoot = false;
};

} // namespace vostrand
