/*
 * Carries search updates from a producing thread to a consumer through one shared channel. The
 * sink appends elements and signals them; the stream takes them in order, by waiting or by
 * polling. A terminal element closes the queue, and a sink that goes away without having sent one
 * sends a cancelled element itself. The consumer ends the exchange from its side with cancel(),
 * after which new pushes are dropped.
 */
#include "Vostrand/cleanup/finder/DuplicateStream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vostrand::detail {

// Shared by both ends, so it lives until the later one lets go. `mutex` guards the queue and both
// terminal flags: terminalQueued shuts out further pushes, terminalTaken tells the consumer that
// nothing more will come.
struct DuplicateChannel {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<DuplicateScanUpdate> queue;
    bool terminalQueued = false;
    bool terminalTaken = false;
    // Held while the notifier runs, so cancel() waits for a call in flight before the notifier goes away.
    std::mutex notifyMutex;
    std::function<void()> notifier;
};

} // namespace vostrand::detail

namespace vostrand {

std::pair<DuplicateStream, DuplicateSink> makeDuplicateStream()
{
    auto channel = std::make_shared<detail::DuplicateChannel>();
    return {DuplicateStream(channel), DuplicateSink(channel)};
}

DuplicateStream::DuplicateStream(std::shared_ptr<detail::DuplicateChannel> channel)
    : m_channel(std::move(channel))
{
}

DuplicateStream::~DuplicateStream()
{
    cancel();
}

DuplicateStream::DuplicateStream(DuplicateStream&& other) noexcept
    : m_channel(std::move(other.m_channel))
{
}

DuplicateStream& DuplicateStream::operator=(DuplicateStream&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

// Raises the flag first so that new pushes turn back, then drops the notifier. The notifier must
// not call cancel() or setNotifier() on its own stream: notifyMutex is held around it and is not
// recursive.
void DuplicateStream::cancel()
{
    if (!m_channel)
        return;
    m_channel->cancelled.store(true);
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

// Elements queued before this call do not trigger the new notifier.
void DuplicateStream::setNotifier(std::function<void()> notifier)
{
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->notifyMutex);
    m_channel->notifier = std::move(notifier);
}

DuplicateScanUpdate DuplicateStream::take()
{
    // The caller holds the mutex and has seen a queued element.
    DuplicateScanUpdate update = std::move(m_channel->queue.front());
    m_channel->queue.pop_front();
    if (isTerminal(update))
        m_channel->terminalTaken = true;
    return update;
}

// Returns nothing both on timeout and once the terminal element was taken; atEnd() tells the two
// apart. Without terminalTaken in the condition, a call after the end would sleep out its whole
// timeout.
std::optional<DuplicateScanUpdate> DuplicateStream::next(std::chrono::steady_clock::duration timeout)
{
    if (!m_channel)
        return std::nullopt;
    std::unique_lock lock(m_channel->mutex);
    m_channel->ready.wait_for(lock, timeout, [this] { return !m_channel->queue.empty() || m_channel->terminalTaken; });
    if (m_channel->queue.empty())
        return std::nullopt;
    return take();
}

std::optional<DuplicateScanUpdate> DuplicateStream::tryNext()
{
    if (!m_channel)
        return std::nullopt;
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->queue.empty())
        return std::nullopt;
    return take();
}

bool DuplicateStream::atEnd() const
{
    if (!m_channel)
        return true;
    std::lock_guard lock(m_channel->mutex);
    return m_channel->terminalTaken;
}

DuplicateSink::DuplicateSink(std::shared_ptr<detail::DuplicateChannel> channel)
    : m_channel(std::move(channel))
{
}

DuplicateSink::~DuplicateSink()
{
    if (m_channel)
        finish(DuplicateScanCancelled{});
}

DuplicateSink& DuplicateSink::operator=(DuplicateSink&& other) noexcept
{
    if (this != &other) {
        // The stream served so far gets its ending before the channel is replaced, or its consumer
        // would be left waiting for one.
        if (m_channel)
            finish(DuplicateScanCancelled{});
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

bool DuplicateSink::isCancelled() const
{
    return !m_channel || m_channel->cancelled.load(std::memory_order_relaxed);
}

void DuplicateSink::push(DuplicateScanUpdate update)
{
    detail::DuplicateChannel& channel = *m_channel;
    if (channel.cancelled.load(std::memory_order_relaxed))
        return;
    {
        std::lock_guard lock(channel.mutex);
        if (channel.terminalQueued)
            return;
        channel.terminalQueued = isTerminal(update);
        channel.queue.push_back(std::move(update));
    }
    channel.ready.notify_all();
    // The queue mutex is released by now, so the notifier may call tryNext() without deadlock.
    std::lock_guard lock(channel.notifyMutex);
    if (channel.notifier)
        channel.notifier();
}

void DuplicateSink::send(DuplicateScanProgress progress)
{
    if (m_channel)
        push(progress);
}

void DuplicateSink::finish(DuplicateScanUpdate terminal)
{
    if (!m_channel)
        return;
    // A stream has to end on a terminal element, so anything else is replaced by a cancelled one.
    if (!isTerminal(terminal))
        terminal = DuplicateScanCancelled{};
    push(std::move(terminal));
    m_channel.reset();
}

} // namespace vostrand
