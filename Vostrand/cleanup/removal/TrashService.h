#pragma once

#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vostrand {

// Removes the items the user chose, to the trash or for good, and reports what happened to each.
//
// Stateless; every operation blocks and runs on the caller's thread, so callers run it off the GUI thread.
// Paths are byte strings: names need not be valid UTF-8. Measuring never follows a symbolic link (a link counts its
// own size), skips hidden entries (names starting with ".") inside folders and stops at mounts, so that no other
// volume's bytes are ever counted. Trash mode never falls back to deletion and refuses a folder with a mount anywhere
// below it (its volume would go with the folder, and emptying the Trash would delete its files); permanent removal
// of a folder never follows a link or crosses into another mount below it.
//
// Every item is first judged by the removal guard (both modes); a refused item fails with the guard's sentence and
// is not touched. The item is then measured and removed through the folder the judgement opened, after checking
// that its path still leads there, so that a link swapped into the path meanwhile removes nothing.
//
// A folder that permanent removal could only empty in part (a mount inside it is left, or a failure stopped it
// half-way) fails with a sentence that says so and what was left; the bytes of what it did remove still count.
class TrashService {
public:
    enum class RemovalMode {
        Trash,
        Permanent,
    };

    struct RemovalFailure {
        std::string path;
        std::string error; // a sentence for the user, UTF-8
        bool partlyRemoved = false; // part of the folder is gone all the same
        bool operator==(const RemovalFailure&) const = default;
    };

    // Every input path lands in exactly one of the lists, each in input order.
    struct RemovalOutcome {
        std::vector<std::string> succeeded;
        std::vector<RemovalFailure> failed;
        std::uint64_t bytesFreed = 0; // measured sizes of the succeeded items
        bool operator==(const RemovalOutcome&) const = default;
    };

    TrashService() = delete;

    // Called between an item's judgement and its removal; tests use it to change the disk in that moment.
    using AfterJudgement = std::function<void(const std::string& path)>;

    // With the default guard (the user's home folder); a missing item fails with the mode's own description.
    static RemovalOutcome remove(const std::vector<std::string>& paths, RemovalMode mode);
    // With the given guard, whose sentences also say why a missing item was not removed.
    static RemovalOutcome remove(const std::vector<std::string>& paths, RemovalMode mode, const RemovalGuard& guard,
                                 const AfterJudgement& afterJudgement = {});

    // Logical size in bytes: 0 when nothing is there; a folder sums its visible contents on its own volume; anything
    // else (a link included) its own size. Unreadable parts count 0.
    static std::uint64_t itemSize(const std::string& path);

private:
    enum class MissingText { mode, guard };
    static RemovalOutcome removeJudged(const std::vector<std::string>& paths, RemovalMode mode,
                                       const RemovalGuard& guard, const AfterJudgement& afterJudgement,
                                       MissingText missing);
    static std::uint64_t directorySize(const std::string& path);
    static std::uint64_t fileSize(const std::string& path);
};

} // namespace vostrand
