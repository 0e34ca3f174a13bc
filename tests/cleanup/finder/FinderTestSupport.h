#pragma once

#include "Vostrand/cleanup/finder/ContentReader.h"
#include "Vostrand/cleanup/finder/DuplicateService.h"
#include "filetree/ScanTestSupport.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace findertest {

using vostrand::DuplicateScanCancelled;
using vostrand::DuplicateScanCompleted;
using vostrand::DuplicateScanProgress;
using vostrand::DuplicateScanUpdate;
using vostrand::DuplicateService;

constexpr DuplicateService::Mode kModes[] = {DuplicateService::Mode::fast, DuplicateService::Mode::reference};

inline const char* modeName(DuplicateService::Mode mode)
{
    return mode == DuplicateService::Mode::fast ? "fast" : "reference";
}

// A fake clock that also runs a hook each time the search asks for the time (once per examined candidate), so a
// test can act at an exact point of a search.
class HookedClock final : public platform::Clock {
public:
    TimePoint now() const override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(m_mutex);
            hook = m_hook;
        }
        if (hook)
            hook();
        return m_clock.now();
    }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_clock.steadyNow(); }
    void setHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    testsupport::FakeClock& fake() { return m_clock; }

private:
    mutable std::mutex m_mutex;
    std::function<void()> m_hook;
    testsupport::FakeClock m_clock;
};

// Every element up to the end (bounded, so a broken contract fails instead of hanging).
inline std::vector<DuplicateScanUpdate> collect(vostrand::DuplicateStream& stream)
{
    std::vector<DuplicateScanUpdate> updates;
    while (updates.size() < 100000) {
        auto next = stream.next(std::chrono::seconds(30));
        if (!next)
            break;
        updates.push_back(std::move(*next));
    }
    return updates;
}

// The groups of a completed search as paths relative to the tree root, in order.
inline std::vector<std::vector<std::string>> groupPaths(const DuplicateScanCompleted& completed)
{
    std::vector<std::vector<std::string>> out;
    for (const vostrand::DuplicateGroup& group : completed.groups) {
        out.emplace_back();
        for (const vostrand::FileNode* node : group.files)
            out.back().push_back(vostrand::relativePath(*node));
    }
    return out;
}

inline DuplicateScanProgress progressAt(const std::vector<DuplicateScanUpdate>& updates, std::size_t index)
{
    if (index >= updates.size() || !std::holds_alternative<DuplicateScanProgress>(updates[index])) {
        ADD_FAILURE() << "no progress element at " << index;
        return {};
    }
    return std::get<DuplicateScanProgress>(updates[index]);
}

} // namespace findertest
