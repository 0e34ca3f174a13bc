#pragma once

#include "Platform/OneShotTimer.h"
#include "Vostrand/filetree/ScanStream.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vostrand {

// Carries one scan's update stream onto the GUI thread. The scan's thread only posts a wake-up (at most one waits
// in the event queue at a time); the GUI thread then drains what has queued with tryNext().
//
// Progress is handed over at most once per kProgressInterval, about a frame: a value after a quiet interval goes at
// once, later ones collapse into the latest, which follows when the interval has passed. Every progress value costs
// the window a new layout of its figures, and a frame shows only one of them. The terminal element hands the held
// progress over first, so the consumer always sees the final counts before the end.
//
// GUI thread only. Starting another stream, cancel() or destruction ends the current stream (the scan stops) and no
// element of it is handed over afterwards, not even one already drained or held.
class ScanUpdatePump final : public QObject {
public:
    using Handler = std::function<void(ScanUpdate)>;
    // Elements handled in one pass before the pump yields to the event loop.
    static constexpr int kMaxPerPass = 4096;
    static constexpr std::chrono::milliseconds kProgressInterval {16};

    // `timers` pace the progress.
    explicit ScanUpdatePump(platform::OneShotTimerFactory timers = platform::systemOneShotTimers(),
                            QObject* parent = nullptr);
    ~ScanUpdatePump() override;

    void start(ScanStream stream, Handler handler);
    void cancel();
    bool isRunning() const { return static_cast<bool>(m_handler); }

private:
    void drain(std::uint64_t generation);
    bool deliver(std::uint64_t generation, ScanUpdate update);
    // Hands the held progress over and opens a new interval; false when the handler moved the pump on.
    bool deliverHeld(std::uint64_t generation);

    ScanStream m_stream;
    Handler m_handler;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_wakePending;
    std::optional<ScanProgress> m_held;
    std::unique_ptr<platform::OneShotTimer> m_interval;
};

} // namespace vostrand
