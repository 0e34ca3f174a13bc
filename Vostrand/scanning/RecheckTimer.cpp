#include "Vostrand/scanning/RecheckTimer.h"

#include <QTimer>

namespace vostrand {

namespace {

class QtRecheckTimer final : public RecheckTimer {
public:
    QtRecheckTimer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // A copy: the tick may stop or restart the timer, replacing m_tick while it runs.
            const auto tick = m_tick;
            if (tick)
                tick();
        });
    }

    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        m_tick = std::move(tick);
        m_timer.start(interval);
    }

    void stop() override
    {
        m_timer.stop();
        m_tick = nullptr;
    }

    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_tick;
};

} // namespace

std::unique_ptr<RecheckTimer> RecheckTimer::create()
{
    return std::make_unique<QtRecheckTimer>();
}

} // namespace vostrand
