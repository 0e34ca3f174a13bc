/*
 * Shared helpers for the login-first tests: a reachability source driven by hand, a polling wait
 * and a lookup in the recorded events.
 */
#pragma once

#include "FakeAccount.h"
#include "Vostrand/core/NetworkReachabilityService.h"
#include "support/EventRecorder.h"
#include "support/WaitUntil.h"

#include <functional>
#include <optional>

namespace accounttest {

class FakeReachabilitySource final : public vostrand::NetworkReachabilityService::Source {
public:
    explicit FakeReachabilitySource(std::function<void(vostrand::NetworkReachabilityService::PathStatus)>& update)
        : m_update(update)
    {
    }
    void start(std::function<void(vostrand::NetworkReachabilityService::PathStatus)> update) override
    {
        // Lands in the variable the test passed to the constructor, so the test reports a path
        // status by calling that variable. It is held by reference and must outlive this source.
        m_update = std::move(update);
    }

private:
    std::function<void(vostrand::NetworkReachabilityService::PathStatus)>& m_update;
};

// Sign-in runs go through a loopback service on another thread: a generous default.
inline bool eventually(const std::function<bool()>& done, int timeoutMs = 15000)
{
    return testsupport::waitUntil(done, timeoutMs);
}

inline std::optional<testsupport::RecordedEvent> lastEvent(const testsupport::EventRecorder& recorder,
                                                           const QString& name)
{
    std::optional<testsupport::RecordedEvent> found;
    // Each match overwrites the one before, so the last in events() order wins; no match gives
    // nullopt.
    for (const auto& event : recorder.events())
        if (event.name == name)
            found = event;
    return found;
}

} // namespace accounttest
