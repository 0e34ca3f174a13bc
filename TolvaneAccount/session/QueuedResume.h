#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace tolvane {

// Resumes a suspended coroutine on the next turn of the application's event loop, so a waiter never runs inside the
// callback that settled what it waits for (a URL handler, a sheet's delegate).
inline void resumeOnEventLoop(std::coroutine_handle<> handle)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
    else
        handle.resume();
}

} // namespace tolvane
