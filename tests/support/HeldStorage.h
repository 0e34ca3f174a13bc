#pragma once

#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace testsupport {

// A keyring that does not answer: while held, every call (or those `which` names) waits inside until the test
// releases it, as a call waits on a prompt no one sees or on a stopped Secret Service; then it goes to the inner
// storage. Bounded: a test that forgets to release fails on what it checks instead of hanging the run.
class HeldStorage final : public tolvane::TolvaneAccountDataStorage {
public:
    enum class Call { read, write, remove };
    using Which = std::function<bool(Call call, const QString& key)>;

    explicit HeldStorage(std::shared_ptr<tolvane::TolvaneAccountDataStorage> inner, bool held = true, Which which = {})
        : m_inner(std::move(inner))
        , m_which(std::move(which))
        , m_held(held)
    {
    }

    void hold()
    {
        const std::lock_guard locked(m_lock);
        m_held = true;
    }
    void release()
    {
        const std::lock_guard locked(m_lock);
        m_held = false;
        m_released.notify_all();
    }
    // Calls waiting inside now.
    int waiting() const
    {
        const std::lock_guard locked(m_lock);
        return m_waiting;
    }

    void setData(const QByteArray& data, const QString& key) override
    {
        pass(Call::write, key);
        m_inner->setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        pass(Call::read, key);
        return m_inner->readData(key);
    }
    void deleteData(const QString& key) override
    {
        pass(Call::remove, key);
        m_inner->deleteData(key);
    }
    void deleteDataReporting(const QString& key) override
    {
        pass(Call::remove, key);
        m_inner->deleteDataReporting(key);
    }

private:
    void pass(Call call, const QString& key) const
    {
        if (m_which && !m_which(call, key))
            return;
        std::unique_lock locked(m_lock);
        ++m_waiting;
        m_released.wait_for(locked, std::chrono::minutes(2), [this] { return !m_held; });
        --m_waiting;
    }

    std::shared_ptr<tolvane::TolvaneAccountDataStorage> m_inner;
    const Which m_which;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_released;
    bool m_held;
    mutable int m_waiting = 0;
};

} // namespace testsupport
