#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vostrand {

// Removes the items the user chose, to the trash or for good, and reports what happened to each.
//
// Stateless; every operation blocks and runs on the caller's thread, so callers run it off the GUI thread.
// Paths are byte strings: names need not be valid UTF-8. Measuring never follows a symbolic link (a link counts its
// own size) and skips hidden entries (names starting with ".") inside folders. Trash mode never falls back to
// deletion, and permanent removal of a folder never follows a link or crosses into another mount below it.
class TrashService {
public:
    enum class RemovalMode {
        Trash,
        Permanent,
    };

    struct RemovalFailure {
        std::string path;
        std::string error; // a sentence for the user, UTF-8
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

    static RemovalOutcome remove(const std::vector<std::string>& paths, RemovalMode mode);

    // Logical size in bytes: 0 when nothing is there; a folder sums its visible contents; anything else (a link
    // included) its own size. Unreadable parts count 0.
    static std::uint64_t itemSize(const std::string& path);

private:
    static std::uint64_t directorySize(const std::string& path);
    static std::uint64_t fileSize(const std::string& path);
};

} // namespace vostrand
