#include "Platform/CancelToken.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {

struct CancelState {
    // Recursive: a callback may subscribe, cancel again or drop its own subscription.
    std::recursive_mutex mutex;
    std::atomic<bool> cancelled {false};
    unsigned long long nextId = 1;
    std::map<unsigned long long, std::function<void()>> callbacks;
};

CancelToken::CancelToken()
    : m_state(std::make_shared<CancelState>())
{
}

void CancelToken::cancel() const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.exchange(true))
        return;
    // Held while the callbacks run, so that a Subscription destroyed on another thread waits for its callback.
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto& [id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load();
}

CancelToken::Subscription CancelToken::onCancel(std::function<void()> callback) const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const auto id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    return Subscription(m_state, id);
}

CancelToken::Subscription::Subscription(std::shared_ptr<CancelState> state, unsigned long long id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(other.m_id)
{
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
    }
    return *this;
}

CancelToken::Subscription::~Subscription()
{
    reset();
}

void CancelToken::Subscription::reset()
{
    if (!m_state)
        return;
    const auto state = std::move(m_state); // keeps the mutex alive until the guard below lets go
    std::lock_guard lock(state->mutex);
    state->callbacks.erase(m_id);
}

} // namespace platform
