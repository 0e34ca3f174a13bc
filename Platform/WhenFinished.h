#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <type_traits>

namespace platform {

// Calls `done` on `context`'s thread once `future` has finished, with its result (none for a void future); never
// after `context` is gone, and not at all when the future was cancelled or failed. Called from `context`'s thread.
//
// Use it instead of QFuture::then(context, ...): in Qt 6.4 a continuation attached while the future is finishing on
// another thread (state already finished, continuation not yet run) runs twice, the second time with a moved-from
// promise, which crashes the GUI thread. The watcher's finished signal has no such window.
template <class T, class F>
void whenFinished(const QFuture<T>& future, QObject* context, F done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        const QFuture<T> finished = watcher->future();
        if (finished.isCanceled())
            return;
        if constexpr (std::is_void_v<T>) {
            done();
        } else {
            if (finished.resultCount() == 0)
                return;
            done(finished.result());
        }
    });
    watcher->setFuture(future);
}

} // namespace platform
