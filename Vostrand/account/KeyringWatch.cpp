/*
 * Notices keyring calls that block. A WatchedStorage passes each call on to the storage it wraps
 * and brackets it with a Call, whose start and end travel through the Relay as queued invocations
 * of callBegan() and callEnded() on the watch's thread. There a count of running calls starts and
 * stops the timer; passLimit() turns the waiting state on, and callEnded() turns it off and logs
 * the outcome. The Relay's lock guards its pointer to the watch, which the calling threads read
 * and the destructor clears.
 */
#include "Vostrand/account/KeyringWatch.h"

#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QMetaObject>

#include <exception>
#include <mutex>

namespace vostrand {

namespace {

// One decimal place: the default limit of 5000 ms reads as "5.0 s", and 12345 ms as "12.3 s".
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

    void began()
    {
        // Held over the post as well as the test, so the destructor, which needs the same lock,
        // waits for a post in progress.
        const std::lock_guard held(lock);
        if (watch)
            QMetaObject::invokeMethod(watch, [target = watch] { target->callBegan(); }, Qt::QueuedConnection);
    }
    void ended(CallEnd end)
    {
        const std::lock_guard held(lock);
        if (watch)
            QMetaObject::invokeMethod(watch, [target = watch, end] { target->callEnded(end); }, Qt::QueuedConnection);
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
        throughCall([&] { m_inner->setData(data, key); });
    }
    ReadResult readData(const QString& key) const override
    {
        Call call(*m_relay);
        ReadResult read = m_inner->readData(key);
        // A failed read comes back as a status instead of an exception, so its end has to be set
        // by hand; other statuses count as answered.
        if (read.status == ReadStatus::failed)
            call.endedWith(endOf(read.failure));
        return read;
    }
    // Through the reporting call, so that a failure is not taken for an answer; it is still not reported.
    void deleteData(const QString& key) override
    {
        // The watch has been told of the failure by the time it is swallowed here, since
        // throughCall() reports while it unwinds.
        try {
            throughCall([&] { m_inner->deleteDataReporting(key); });
        } catch (const tolvane::TolvaneError&) {
        }
    }
    void deleteDataReporting(const QString& key) override
    {
        throughCall([&] { m_inner->deleteDataReporting(key); });
    }

private:
    // A write or delete, its end reported with what its failure says.
    template <typename Write>
    void throughCall(const Write& write) const
    {
        // Declared outside the try block so that the catch can still set the end before the
        // destructor reports it. An exception of another type passes the catch by and is reported
        // as failed.
        Call call(*m_relay);
        try {
            write();
        } catch (const tolvane::TolvaneError& error) {
            call.endedWith(endOf(error));
            throw;
        }
    }

    static CallEnd endOf(std::int32_t status)
    {
        switch (status) {
        case tolvane::KeychainStorage::statusNoSecretService:
            return CallEnd::noAnswer;
        case tolvane::KeychainStorage::statusLocked:
            return CallEnd::refused;
        default:
            return CallEnd::failed;
        }
    }
    static CallEnd endOf(const tolvane::TolvaneError& error)
    {
        // The status is read only for a keychain failure; an error of another kind counts as
        // failed whatever its status.
        return error.kind() == tolvane::TolvaneError::Kind::keychainFailure
            ? endOf(static_cast<std::int32_t>(error.status()))
            : CallEnd::failed;
    }

    // Reports the end also when the call throws (as a failure unless told otherwise).
    class Call {
    public:
        explicit Call(Relay& relay)
            : m_relay(relay)
            , m_exceptions(std::uncaught_exceptions())
        {
            m_relay.began();
        }
        ~Call()
        {
            // Compared with the count at construction, so a call made while another exception is
            // already unwinding is not taken for one that threw: 1 at the start and 1 at the end
            // means it returned normally.
            const bool threw = std::uncaught_exceptions() > m_exceptions;
            // An end set through endedWith() wins over the general failure, so a refusal that was
            // thrown is still reported as refused.
            m_relay.ended(threw && m_end == CallEnd::answered ? CallEnd::failed : m_end);
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        void endedWith(CallEnd end) { m_end = end; }

    private:
        Relay& m_relay;
        const int m_exceptions;
        CallEnd m_end = CallEnd::answered;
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
    // No lock needed yet: storages get the Relay from watch(), which cannot be called before
    // construction is done.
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
    // The wrapper shares the Relay and not the watch, so it can go on passing calls through after
    // the watch is gone.
    return std::make_shared<WatchedStorage>(std::move(storage), m_relay);
}

void KeyringWatch::callBegan()
{
    // Only the step from 0 to 1 starts the limit; an overlapping call keeps the timer and the
    // m_since of the first.
    if (m_running++ > 0)
        return;
    m_since = m_clock->steadyNow();
    m_timer->start(m_deps.limit, [this] { passLimit(); });
}

void KeyringWatch::callEnded(CallEnd end)
{
    // The count never drops below zero, and an end that leaves other calls running is passed over.
    // The last end decides the log line: with two overlapping calls, the first refused and the
    // second answered, a wait is logged as answered.
    if (m_running == 0 || --m_running > 0)
        return;
    m_timer->stop();
    // Ended within the limit: no wait was announced, so there is none to log or signal as over.
    if (!m_waiting)
        return;
    m_waiting = false;
    const QString after = seconds(m_clock->steadyNow() - m_since);
    switch (end) {
    case CallEnd::answered:
        log(LogLevel::info, QStringLiteral("keyring answered after ") + after);
        break;
    case CallEnd::refused:
        log(LogLevel::info, QStringLiteral("keyring answered after ") + after
                                + QStringLiteral(": refused (the collection is locked, or its unlock prompt was "
                                                 "dismissed)"));
        break;
    case CallEnd::noAnswer:
        log(LogLevel::warn, QStringLiteral("keyring did not answer within ") + after
                                + QStringLiteral("; the call ended without an answer (it timed out, or the Secret "
                                                 "Service went away)"));
        break;
    case CallEnd::failed:
        log(LogLevel::warn, QStringLiteral("keyring call failed after ") + after);
        break;
    }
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
