#pragma once

#include <QCoreApplication>

#include <functional>

namespace telemetrytest {

// Runs queued events until `done` holds (or a generous number of rounds passes): answers of the scripted transport
// arrive as queued events, never after a wall-clock wait.
inline bool pumpUntil(const std::function<bool()>& done)
{
    for (int round = 0; round < 10000; ++round) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return done();
}

inline void pump()
{
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace telemetrytest
