#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vostrand {

// The update stream of long-running work (a scan, a duplicate search): an unbounded queue the worker pushes into
// without ever waiting, read in the order the elements were sent, ending with exactly one terminal element.
// `Update` is a variant holding `Progress` and the terminal cases; `isTerminal(const Update&)` (found by argument-
// dependent lookup) tells them apart; `Cancelled` is the terminal element of work ended without one.
//
// Threads: one consumer thread reads (next/tryNext/atEnd); the producer pushes from the work's own thread.
// Destroying the stream, or calling cancel(), ends it from the consumer side: the work's cancel flag is set and it
// stops at its next check; what it still sends is dropped. Both ends are move-only.
template <class Update, class Progress, class Cancelled>
class UpdateStream;
template <class Update, class Progress, class Cancelled>
class UpdateSink;

namespace detail {

template <class Update>
struct UpdateChannel {
    std::atomic<bool> cancelled {false};

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Update> queue;
    bool terminalQueued = false;
    bool terminalTaken = false;

    // Held while the notifier runs, so cancel() can wait for a call in flight before the notifier dies.
    std::mutex notifyMutex;
    std::function<void()> notifier;
};

} // namespace detail

template <class Update, class Progress, class Cancelled>
class UpdateStream {
public:
    UpdateStream() = default; // an empty stream, already at its end
    ~UpdateStream() { cancel(); }
    UpdateStream(UpdateStream&& other) noexcept : m_channel(std::move(other.m_channel)) {}
    UpdateStream& operator=(UpdateStream&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    UpdateStream(const UpdateStream&) = delete;
    UpdateStream& operator=(const UpdateStream&) = delete;

    // Waits for the next element; nothing once the terminal element has been taken.
    std::optional<Update> next()
    {
        if (!m_channel)
            return std::nullopt;
        std::unique_lock lock(m_channel->mutex);
        m_channel->ready.wait(lock, [this] { return !m_channel->queue.empty() || m_channel->terminalTaken; });
        return takeLocked();
    }

    // As next(), but gives up after `timeout` (then atEnd() tells a timeout from the end).
    std::optional<Update> next(std::chrono::steady_clock::duration timeout)
    {
        if (!m_channel)
            return std::nullopt;
        std::unique_lock lock(m_channel->mutex);
        m_channel->ready.wait_for(lock, timeout,
                                  [this] { return !m_channel->queue.empty() || m_channel->terminalTaken; });
        return takeLocked();
    }

    // The next element if one is waiting, without blocking.
    std::optional<Update> tryNext()
    {
        if (!m_channel)
            return std::nullopt;
        std::lock_guard lock(m_channel->mutex);
        return takeLocked();
    }

    // The terminal element has been taken (or the stream was cancelled or is empty).
    bool atEnd() const
    {
        if (!m_channel)
            return true;
        std::lock_guard lock(m_channel->mutex);
        return m_channel->terminalTaken;
    }

    // Sets the work's cancel flag and drops whatever is queued or still to come.
    void cancel()
    {
        if (!m_channel)
            return;
        m_channel->cancelled.store(true, std::memory_order_relaxed);
        {
            std::lock_guard lock(m_channel->notifyMutex);
            m_channel->notifier = nullptr;
        }
        {
            std::lock_guard lock(m_channel->mutex);
            m_channel->queue.clear();
        }
        m_channel.reset();
    }

    // Called on the producer's thread after each element is queued (e.g. to post a wake-up to a Qt object).
    // Never called after cancel() or destruction has returned. Must not block.
    void setNotifier(std::function<void()> notifier)
    {
        if (!m_channel)
            return;
        std::lock_guard lock(m_channel->notifyMutex);
        m_channel->notifier = std::move(notifier);
    }

    // A fresh stream and its sink with a fresh cancel flag.
    static std::pair<UpdateStream, UpdateSink<Update, Progress, Cancelled>> make()
    {
        auto channel = std::make_shared<detail::UpdateChannel<Update>>();
        return {UpdateStream(channel), UpdateSink<Update, Progress, Cancelled>(channel)};
    }

private:
    explicit UpdateStream(std::shared_ptr<detail::UpdateChannel<Update>> channel) : m_channel(std::move(channel)) {}

    // Caller holds the channel's mutex.
    std::optional<Update> takeLocked()
    {
        if (m_channel->queue.empty())
            return std::nullopt;
        Update update = std::move(m_channel->queue.front());
        m_channel->queue.pop_front();
        if (isTerminal(update))
            m_channel->terminalTaken = true;
        return update;
    }

    std::shared_ptr<detail::UpdateChannel<Update>> m_channel;
};

// The producer's end, held by the work. Guarantees exactly one terminal element: finish() sends it, later sends are
// ignored, and a sink dropped without finish() sends `Cancelled`. Used from one thread at a time.
template <class Update, class Progress, class Cancelled>
class UpdateSink {
public:
    UpdateSink() = default;
    ~UpdateSink()
    {
        if (m_channel)
            finish(Cancelled {});
    }
    UpdateSink(UpdateSink&& other) noexcept = default;
    UpdateSink& operator=(UpdateSink&& other) noexcept
    {
        if (this != &other) {
            if (m_channel)
                finish(Cancelled {});
            m_channel = std::move(other.m_channel);
        }
        return *this;
    }
    UpdateSink(const UpdateSink&) = delete;
    UpdateSink& operator=(const UpdateSink&) = delete;

    void send(Progress progress)
    {
        if (m_channel)
            push(std::move(progress), false);
    }

    void finish(Update terminal)
    {
        if (!m_channel)
            return;
        if (!isTerminal(terminal))
            terminal = Cancelled {};
        push(std::move(terminal), true);
        m_channel.reset();
    }
    // The same for Cancelled, made in place in the queue: moving a variant built from it makes GCC 12 take its other
    // alternatives for uninitialized.
    void finish(Cancelled cancelled)
    {
        if (!m_channel)
            return;
        push(std::move(cancelled), true);
        m_channel.reset();
    }

    bool isFinished() const { return !m_channel; }

    // Set once the consumer ended the stream (always set without a stream); the work reads it at every step.
    const std::atomic<bool>& cancelFlag() const { return m_channel ? m_channel->cancelled : alwaysCancelled; }
    bool isCancelled() const { return cancelFlag().load(std::memory_order_relaxed); }

private:
    friend class UpdateStream<Update, Progress, Cancelled>;
    static inline const std::atomic<bool> alwaysCancelled {true};

    explicit UpdateSink(std::shared_ptr<detail::UpdateChannel<Update>> channel) : m_channel(std::move(channel)) {}

    template <class Element>
    void push(Element&& element, bool terminal)
    {
        detail::UpdateChannel<Update>& channel = *m_channel;
        if (channel.cancelled.load(std::memory_order_relaxed))
            return; // nobody reads any more
        {
            std::lock_guard lock(channel.mutex);
            if (channel.terminalQueued)
                return;
            channel.terminalQueued = terminal;
            channel.queue.emplace_back(std::forward<Element>(element));
        }
        channel.ready.notify_all();
        std::lock_guard lock(channel.notifyMutex);
        if (channel.notifier)
            channel.notifier();
    }

    std::shared_ptr<detail::UpdateChannel<Update>> m_channel;
};

} // namespace vostrand
