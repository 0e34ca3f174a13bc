/*
 * Carries scan updates from a walking thread to a consumer through a shared channel: a queue under
 * one mutex, a notifier under another and an atomic cancel flag. The sink's push() queues an
 * element, wakes waiting readers and then calls the notifier; the stream's next() and tryNext()
 * take elements out. Either end can go first, as the channel lives until both have let go of it.
 */
#include "Vostrand/filetree/ScanStream.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vostrand::detail {

struct ScanChannel {
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ScanUpdate> queue;
    bool terminalQueued = false;
    bool terminalTaken = false;

    // Held while the notifier runs, so cancel() can wait for a call in flight before the notifier dies.
    std::mutex notifyMutex;
    std::function<void()> notifier;
};

} // namespace vostrand::detail

namespace vostrand {

namespace {
// What a sink without a channel reports, so a walk that still holds one stops.
const std::atomic<bool> g_alwaysCancelled{true};
}

std::pair<ScanStream, ScanSink> makeScanStream()
{
    auto channel = std::make_shared<detail::ScanChannel>();
    return {ScanStream(channel), ScanSink(channel)};
}

// ---- consumer ----

ScanStream::ScanStream(std::shared_ptr<detail::ScanChannel> channel)
    : m_channel(std::move(channel))
{
}

ScanStream::~ScanStream()
{
    cancel();
}

ScanStream::ScanStream(ScanStream&& other) noexcept
    : m_channel(std::move(other.m_channel))
{
}

ScanStream& ScanStream::operator=(ScanStream&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

// The flag goes first so the producer stops queueing, then the notifier, then the queue, which
// frees a tree nobody took. Without a channel afterwards, next() gives nothing and atEnd() is
// true.
void ScanStream::cancel()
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

void ScanStream::setNotifier(std::function<void()> notifier)
{
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->notifyMutex);
    m_channel->notifier = std::move(notifier);
}

std::optional<ScanUpdate> ScanStream::take()
{
    // Caller holds the channel's mutex and has checked that the queue is not empty.
    ScanUpdate update = std::move(m_channel->queue.front());
    m_channel->queue.pop_front();
    if (isTerminal(update))
        m_channel->terminalTaken = true;
    return update;
}

std::optional<ScanUpdate> ScanStream::next()
{
    if (!m_channel)
        return std::nullopt;
    std::unique_lock lock(m_channel->mutex);
    // terminalTaken keeps a call after the last element from waiting for ever.
    m_channel->ready.wait(lock, [this] { return !m_channel->queue.empty() || m_channel->terminalTaken; });
    if (m_channel->queue.empty())
        return std::nullopt;
    return take();
}

// An empty result means either a timeout or the end of the stream; atEnd() tells which.
std::optional<ScanUpdate> ScanStream::next(std::chrono::steady_clock::duration timeout)
{
    if (!m_channel)
        return std::nullopt;
    std::unique_lock lock(m_channel->mutex);
    m_channel->ready.wait_for(lock, timeout, [this] { return !m_channel->queue.empty() || m_channel->terminalTaken; });
    if (m_channel->queue.empty())
        return std::nullopt;
    return take();
}

std::optional<ScanUpdate> ScanStream::tryNext()
{
    if (!m_channel)
        return std::nullopt;
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->queue.empty())
        return std::nullopt;
    return take();
}

bool ScanStream::atEnd() const
{
    if (!m_channel)
        return true;
    std::lock_guard lock(m_channel->mutex);
    // Taken, not merely queued: false while the terminal element still waits to be read.
    return m_channel->terminalTaken;
}

// ---- producer ----

ScanSink::ScanSink(std::shared_ptr<detail::ScanChannel> channel)
    : m_channel(std::move(channel))
{
}

ScanSink::~ScanSink()
{
    // A producer that leaves without finishing, by an early return for instance, still ends the
    // stream.
    if (m_channel)
        finish(ScanCancelled{});
}

ScanSink& ScanSink::operator=(ScanSink&& other) noexcept
{
    if (this != &other) {
        if (m_channel)
            finish(ScanCancelled{});
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

const std::atomic<bool>& ScanSink::cancelFlag() const
{
    return m_channel ? m_channel->cancelled : g_alwaysCancelled;
}

void ScanSink::push(ScanUpdate update)
{
    detail::ScanChannel& channel = *m_channel;
    if (channel.cancelled.load(std::memory_order_relaxed))
        return; // nobody reads any more
    {
        std::lock_guard lock(channel.mutex);
        // Keeps the terminal element last: whatever is pushed after it is dropped.
        if (channel.terminalQueued)
            return;
        channel.terminalQueued = isTerminal(update);
        channel.queue.push_back(std::move(update));
    }
    channel.ready.notify_all();
    // The queue's mutex is free again here, but this one is held during the call and is not
    // recursive: a notifier must not call cancel() or setNotifier() on its stream, nor destroy it.
    std::lock_guard lock(channel.notifyMutex);
    if (channel.notifier)
        channel.notifier();
}

void ScanSink::send(ScanProgress progress)
{
    if (m_channel)
        push(std::move(progress));
}

void ScanSink::finish(ScanUpdate terminal)
{
    if (!m_channel)
        return;
    // A progress element cannot end a stream, so it is replaced.
    if (!isTerminal(terminal))
        terminal = ScanCancelled{};
    push(std::move(terminal));
    // From here on send() and finish() do nothing and cancelFlag() reads as cancelled.
    m_channel.reset();
}

} // namespace vostrand
