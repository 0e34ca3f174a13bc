/*
 * Rechecks duplicate groups against the disk and removes only the copies whose group still passes.
 * run() sorts the paths of each request into allowed or blocked with stillHolds(), hands the
 * allowed ones to a single removal call, and then builds one outcome over everything that was
 * asked. The checks of all requests come before that call, so a group is judged on the state
 * before anything has moved.
 */
#include "Vostrand/cleanup/DuplicateRemoval.h"

#include "Vostrand/cleanup/finder/ContentReader.h"

#include <algorithm>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

std::vector<std::string> DuplicateRemoval::paths(const std::vector<Request>& requests)
{
    std::vector<std::string> out;
    for (const Request& request : requests) {
        for (std::size_t index : request.remove) {
            if (index < request.group.files.size())
                out.push_back(request.group.files[index]->path());
        }
    }
    return out;
}

bool DuplicateRemoval::stillHolds(const Request& request)
{
    const DuplicateGroup& group = request.group;
    if (!group.tree)
        return false;
    // Files are opened relative to this directory descriptor. If the scanned root cannot be
    // opened, nothing can be verified and the request is refused.
    const int rootFd = ::open(group.tree->rootPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;
    ContentReader reader;
    const auto unchanged = [&](std::size_t i) {
        // The group's files, identities and stamps are parallel lists; an index missing from any
        // of them cannot be verified and counts as changed.
        if (i >= group.files.size() || i >= group.identities.size() || i >= group.stamps.size())
            return false;
        const ContentReader::File file = reader.open(rootFd, relativePath(*group.files[i]), group.sizeBytes);
        return file && file.identity() == group.identities[i] && file.stamp() == group.stamps[i];
    };
    const auto moving = [&](std::size_t i) {
        return std::find(request.remove.begin(), request.remove.end(), i) != request.remove.end();
    };
    // Indices past the group's files name nothing and are left out, as paths() does.
    bool holds = std::all_of(request.remove.begin(), request.remove.end(),
                             [&](std::size_t i) { return i >= group.files.size() || unchanged(i); });
    if (holds) {
        bool kept = false;
        // Stops at the first kept copy that is unchanged. With three files and {1, 2} to remove,
        // file 0 decides; with {0, 1, 2} no file is kept, so the request fails.
        for (std::size_t i = 0; i < group.files.size() && !kept; ++i)
            kept = !moving(i) && unchanged(i);
        holds = kept;
    }
    ::close(rootFd);
    return holds;
}

TrashService::RemovalOutcome DuplicateRemoval::run(const std::vector<Request>& requests, const Remove& remove)
{
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    for (const Request& request : requests) {
        std::vector<std::string> own = paths({request});
        auto& into = stillHolds(request) ? allowed : blocked;
        into.insert(into.end(), own.begin(), own.end());
    }
    TrashService::RemovalOutcome moved;
    // With nothing allowed the removal is not called, and `moved` stays an empty outcome.
    if (!allowed.empty())
        moved = remove ? remove(allowed) : TrashService::remove(allowed, TrashService::RemovalMode::Trash);

    // The outcome in request order, as if every path had gone through the one removal.
    std::unordered_map<std::string, std::string> failedWith;
    // emplace() keeps the first reason recorded for a path.
    for (const TrashService::RemovalFailure& failure : moved.failed)
        failedWith.emplace(failure.path, failure.error);
    for (const std::string& path : blocked)
        failedWith.emplace(path, kNoCopyLeft);
    TrashService::RemovalOutcome outcome;
    outcome.bytesFreed = moved.bytesFreed;
    // A recorded failure wins over a success, and a path the removal mentioned in neither list is
    // reported as failed, so each requested path gets an answer.
    for (const std::string& path : paths(requests)) {
        if (auto it = failedWith.find(path); it != failedWith.end())
            outcome.failed.push_back({path, it->second});
        else if (std::find(moved.succeeded.begin(), moved.succeeded.end(), path) != moved.succeeded.end())
            outcome.succeeded.push_back(path);
        else
            outcome.failed.push_back({path, "It was not removed."});
    }
    return outcome;
}

} // namespace vostrand
