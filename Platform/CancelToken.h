#pragma once

#include <functional>
#include <memory>

namespace platform {

// A flag shared by the caller of a long operation and the operation: the caller cancels, the operation checks it or
// registers a callback. Copies share one state. Thread-safe: cancel() may run on any thread; callbacks run on the
// thread that cancels (or at once, in onCancel, when the token is already cancelled), so a callback that touches a
// QObject must post to that object's thread. A Subscription, once destroyed, guarantees its callback is neither
// running nor will run.
class CancelToken {
public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        void reset();

    private:
        friend class CancelToken;
        Subscription(std::shared_ptr<struct CancelState> state, unsigned long long id);
        std::shared_ptr<struct CancelState> m_state;
        unsigned long long m_id = 0;
    };

    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

private:
    std::shared_ptr<struct CancelState> m_state;
};

} // namespace platform
