#pragma once

#include "Vostrand/filetree/ScanStream.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vostrand {

// Carries one scan's update stream onto the GUI thread. The scan's thread only posts a wake-up (at most one waits
// in the event queue at a time); the GUI thread then drains what has queued with tryNext(). Progress elements
// drained together collapse into the latest one, which is handed over before the terminal element, so the consumer
// always sees the final counts before the end.
//
// GUI thread only. Starting another stream, cancel() or destruction ends the current stream (the scan stops) and no
// element of it is handed over afterwards, not even one already drained in the same pass.
class ScanUpdatePump final : public QObject {
public:
    using Handler = std::function<void(ScanUpdate)>;
    // Elements handled in one pass before the pump yields to the event loop.
    static constexpr int kMaxPerPass = 4096;

    explicit ScanUpdatePump(QObject* parent = nullptr);
    ~ScanUpdatePump() override;

    void start(ScanStream stream, Handler handler);
    void cancel();
    bool isRunning() const { return static_cast<bool>(m_handler); }

private:
    void drain(std::uint64_t generation);
    bool deliver(std::uint64_t generation, ScanUpdate update);

    ScanStream m_stream;
    Handler m_handler;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_wakePending;
};

} // namespace vostrand
