#include "Platform/EventWait.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace platform {

namespace {

// How often a condition that another thread changes is looked at again.
constexpr std::chrono::milliseconds kLookAgain {10};

} // namespace

bool runEventsUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    QTimer wake;
    wake.setSingleShot(true);
    for (;;) {
        if (done())
            return true;
        const auto left = timeLeft(deadline);
        if (left == std::chrono::milliseconds::zero())
            return false;
        if (!dispatcher) {
            std::this_thread::sleep_for(std::min(left, kLookAgain));
            continue;
        }
        // The timer bounds the dispatcher's wait; an event that arrives first ends it sooner.
        wake.start(std::min(left, kLookAgain));
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
}

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline)
{
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds::zero());
}

} // namespace platform
