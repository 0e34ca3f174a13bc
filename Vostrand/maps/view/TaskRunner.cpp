#include "Vostrand/maps/view/TaskRunner.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace vostrand {

namespace {

class ThreadPoolTaskRunner final : public TaskRunner {
public:
    void start(QObject* context, Work work) override
    {
        QThreadPool::globalInstance()->start([context = QPointer<QObject>(context), work = std::move(work)] {
            Apply apply = work();
            // A queued call to a receiver that is destroyed before it runs is dropped by Qt.
            if (context && apply)
                QMetaObject::invokeMethod(context.data(), std::move(apply), Qt::QueuedConnection);
        });
    }
};

} // namespace

std::shared_ptr<TaskRunner> threadPoolTaskRunner()
{
    static const auto runner = std::make_shared<ThreadPoolTaskRunner>();
    return runner;
}

} // namespace vostrand
