/*
 * Provides two thread-pool runners, one on Qt's global pool and one on a private low-priority
 * pool.
 */
#include "Vostrand/cleanup/BackgroundRunner.h"

#include <QThreadPool>

namespace vostrand {

BackgroundRunner userInitiatedRunner()
{
    return [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
}

BackgroundRunner lowPriorityRunner()
{
    // Created on first use and never deleted, so no destructor waits for its workers at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setThreadPriority(QThread::LowPriority);
        p->setMaxThreadCount(4);
        return p;
    }();
    return [](std::function<void()> work) { pool->start(std::move(work)); };
}

} // namespace vostrand
