/*
 * Turns the application object's ApplicationActivate events into calls of one stored handler,
 * through an event filter that observe() installs and stopObserving() removes.
 */
#include "Vostrand/scanning/ActivationSource.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace vostrand {

namespace {

class ApplicationActivationSource final : public QObject, public ActivationSource {
public:
    ~ApplicationActivationSource() override { stopObserving(); }

    void observe(std::function<void()> handler) override
    {
        stopObserving();
        QCoreApplication* application = QCoreApplication::instance();
        // Without an application object nothing is stored or installed, so isObserving() stays
        // false.
        if (!application)
            return;
        m_handler = std::move(handler);
        application->installEventFilter(this);
        m_observing = true;
    }

    void stopObserving() override
    {
        if (m_observing) {
            if (QCoreApplication* application = QCoreApplication::instance())
                application->removeEventFilter(this);
        }
        m_observing = false;
        m_handler = nullptr;
    }

    bool isObserving() const override { return m_observing; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_observing && event->type() == QEvent::ApplicationActivate) {
            // A copy, because the handler may call stopObserving(), which clears m_handler while
            // the call is still running.
            const auto handler = m_handler;
            if (handler)
                handler();
        }
        // The base class returns false, so the event is not consumed and still reaches its
        // receiver.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
    bool m_observing = false;
};

} // namespace

std::unique_ptr<ActivationSource> ActivationSource::create()
{
    return std::make_unique<ApplicationActivationSource>();
}

} // namespace vostrand
