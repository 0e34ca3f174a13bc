#include "Vostrand/maps/view/TaskRunner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace vostrand {

namespace {

class ThreadPoolTaskRunner final : public TaskRunner {
public:
    explicit ThreadPoolTaskRunner(QThreadPool* pool)
        : m_pool(pool)
    {
    }

    void start(QObject* context, Work work) override
    {
        m_pool->start([context = QPointer<QObject>(context), work = std::move(work)] {
            Apply apply = work();
            // A queued call to a receiver that is destroyed before it runs is dropped by Qt.
            if (context && apply)
                QMetaObject::invokeMethod(context.data(), std::move(apply), Qt::QueuedConnection);
        });
    }

private:
    QThreadPool* m_pool;
};

QThreadPool* renderPool()
{
    // Stopped with the application, as Qt stops its global pool, never by a static destructor.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        p->setObjectName(QStringLiteral("map pictures"));
        qAddPostRoutine([] { renderPool()->waitForDone(); });
        return p;
    }();
    return pool;
}

} // namespace

std::shared_ptr<TaskRunner> threadPoolTaskRunner()
{
    static const auto runner = std::make_shared<ThreadPoolTaskRunner>(QThreadPool::globalInstance());
    return runner;
}

std::shared_ptr<TaskRunner> renderTaskRunner()
{
    static const auto runner = std::make_shared<ThreadPoolTaskRunner>(renderPool());
    return runner;
}

} // namespace vostrand
