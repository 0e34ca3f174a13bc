#pragma once

#include "Platform/OneShotTimer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace testsupport {

// One-shot timers on a hand-moved clock: advance() fires every pending shot whose delay has passed, oldest deadline
// first. Hand factory() to the code under test; the timers it makes stay valid after this object is gone (they then
// never fire).
class ManualOneShotTimers {
public:
    using Duration = std::chrono::milliseconds;

    platform::OneShotTimerFactory factory()
    {
        return [state = m_state] { return std::unique_ptr<platform::OneShotTimer>(new Timer(state)); };
    }

    // Moves time on by `by` and fires what fell due (shots started by a firing one count from its own deadline).
    void advance(Duration by)
    {
        const Duration target = m_state->now + by;
        while (Timer* next = m_state->nextDue(target)) {
            m_state->now = next->m_deadline;
            next->fire();
        }
        m_state->now = target;
    }
    // Number of shots waiting.
    int pending() const
    {
        return static_cast<int>(std::count_if(m_state->timers.begin(), m_state->timers.end(),
                                              [](const Timer* t) { return t->isActive(); }));
    }
    Duration now() const { return m_state->now; }

private:
    class Timer;
    struct State {
        Duration now {0};
        std::vector<Timer*> timers;

        Timer* nextDue(Duration limit) const
        {
            Timer* best = nullptr;
            for (Timer* t : timers) {
                if (t->isActive() && t->m_deadline <= limit && (!best || t->m_deadline < best->m_deadline))
                    best = t;
            }
            return best;
        }
    };

    class Timer final : public platform::OneShotTimer {
    public:
        explicit Timer(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
            m_state->timers.push_back(this);
        }
        ~Timer() override { std::erase(m_state->timers, this); }

        void start(std::chrono::milliseconds delay, std::function<void()> fire) override
        {
            m_fire = std::move(fire);
            m_deadline = m_state->now + delay;
        }
        void stop() override { m_fire = nullptr; }
        bool isActive() const override { return static_cast<bool>(m_fire); }

        void fire()
        {
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            fire();
        }

        Duration m_deadline {0};

    private:
        std::shared_ptr<State> m_state;
        std::function<void()> m_fire;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace testsupport
