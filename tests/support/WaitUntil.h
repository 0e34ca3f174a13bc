#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace testsupport {

// Runs posted events (including continuations of finished pool work) until `done` holds; false once the time is up.
// For gtest: wrap it in ASSERT_TRUE. QTRY_* macros report to QTest and return from the test body without failing it.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

} // namespace testsupport
