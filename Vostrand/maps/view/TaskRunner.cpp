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
        m_pool->start([context = QPointer<QObject>(context), work = std::move(work)]() mutable {
            Apply apply = work();
            QCoreApplication* app = QCoreApplication::instance();
            if (!apply || !app)
                return;
            // The context may be destroyed on its own thread at any moment, so it is looked at there only: the step
            // goes to the application object, which outlives every context, and runs while the context lives.
            QMetaObject::invokeMethod(
                app,
                [context = std::move(context), apply = std::move(apply)] {
                    if (context)
                        apply();
                },
                Qt::QueuedConnection);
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
