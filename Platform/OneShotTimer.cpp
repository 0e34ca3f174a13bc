#include "Platform/OneShotTimer.h"

#include <QTimer>

namespace platform {

namespace {

class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Moved out first: `fire` may restart this timer or destroy its owner.
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            if (fire)
                fire();
        });
    }

    void start(std::chrono::milliseconds delay, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.start(delay);
    }

    void stop() override
    {
        m_timer.stop();
        m_fire = nullptr;
    }

    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

std::unique_ptr<OneShotTimer> OneShotTimer::create()
{
    return std::make_unique<QtOneShotTimer>();
}

} // namespace platform
