#include "Vostrand/account/KeyringWatch.h"

#include <QMetaObject>

#include <mutex>

namespace vostrand {

namespace {

QString seconds(std::chrono::steady_clock::duration elapsed)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

} // namespace

// Where a wrapped storage reports; cut under the lock when the watch goes, so nothing is posted to a watch that is
// being destroyed (Qt drops what was posted before).
struct KeyringWatch::Relay {
    std::mutex lock;
    KeyringWatch* watch = nullptr;

    void report(bool began)
    {
        const std::lock_guard held(lock);
        if (!watch)
            return;
        QMetaObject::invokeMethod(
            watch, [target = watch, began] { began ? target->callBegan() : target->callEnded(); },
            Qt::QueuedConnection);
    }
};

class KeyringWatch::WatchedStorage final : public tolvane::TolvaneAccountDataStorage {
public:
    WatchedStorage(std::shared_ptr<tolvane::TolvaneAccountDataStorage> inner, std::shared_ptr<Relay> relay)
        : m_inner(std::move(inner))
        , m_relay(std::move(relay))
    {
    }

    void setData(const QByteArray& data, const QString& key) override
    {
        const Call call(*m_relay);
        m_inner->setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        const Call call(*m_relay);
        return m_inner->readData(key);
    }
    void deleteData(const QString& key) override
    {
        const Call call(*m_relay);
        m_inner->deleteData(key);
    }
    void deleteDataReporting(const QString& key) override
    {
        const Call call(*m_relay);
        m_inner->deleteDataReporting(key);
    }

private:
    // Reports the end also when the call throws.
    class Call {
    public:
        explicit Call(Relay& relay)
            : m_relay(relay)
        {
            m_relay.report(true);
        }
        ~Call() { m_relay.report(false); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        Relay& m_relay;
    };

    std::shared_ptr<tolvane::TolvaneAccountDataStorage> m_inner;
    std::shared_ptr<Relay> m_relay;
};

KeyringWatch::KeyringWatch(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? m_deps.clock : platform::Clock::systemShared())
    , m_timer(m_deps.timers ? m_deps.timers() : platform::OneShotTimer::create())
    , m_relay(std::make_shared<Relay>())
{
    m_relay->watch = this;
}

KeyringWatch::~KeyringWatch()
{
    const std::lock_guard held(m_relay->lock);
    m_relay->watch = nullptr;
}

std::shared_ptr<tolvane::TolvaneAccountDataStorage>
KeyringWatch::watch(std::shared_ptr<tolvane::TolvaneAccountDataStorage> storage)
{
    return std::make_shared<WatchedStorage>(std::move(storage), m_relay);
}

void KeyringWatch::callBegan()
{
    if (m_running++ > 0)
        return;
    m_since = m_clock->steadyNow();
    m_timer->start(m_deps.limit, [this] { passLimit(); });
}

void KeyringWatch::callEnded()
{
    if (m_running == 0 || --m_running > 0)
        return;
    m_timer->stop();
    if (!m_waiting)
        return;
    m_waiting = false;
    log(LogLevel::info, QStringLiteral("keyring answered after ") + seconds(m_clock->steadyNow() - m_since));
    emit isWaitingChanged();
}

void KeyringWatch::passLimit()
{
    m_waiting = true;
    log(LogLevel::warn, QStringLiteral("keyring has not answered for ") + seconds(m_deps.limit)
                            + QStringLiteral("; waiting for it (a prompt may be open, or the Secret Service is stuck)"));
    emit isWaitingChanged();
}

void KeyringWatch::log(LogLevel level, const QString& message) const
{
    if (m_deps.log)
        m_deps.log(level, message);
}

} // namespace vostrand
