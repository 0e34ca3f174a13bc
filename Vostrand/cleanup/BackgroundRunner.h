#pragma once

#include <QCoreApplication>
#include <QPointer>

#include <functional>

namespace vostrand {

// Runs a piece of work off the GUI thread; the work posts its own result back. Tests pass a runner that queues the
// work and runs it when the test says.
using BackgroundRunner = std::function<void(std::function<void()> work)>;

// The global thread pool, and a pool of its own whose threads run at low priority (measuring folders).
BackgroundRunner userInitiatedRunner();
BackgroundRunner lowPriorityRunner();

// From any thread: runs `apply(*target)` on the GUI thread while `target` still exists. Posted through the
// application object, which outlives every model, so work never touches a model that is gone.
template <class T, class F>
void postBack(QPointer<T> target, F apply)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, apply = std::move(apply)]() mutable {
            if (target)
                apply(*target);
        },
        Qt::QueuedConnection);
}

} // namespace vostrand
