#pragma once

#include "Vostrand/filetree/ScanUpdate.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vostrand {

namespace detail {
struct ScanChannel;
}

class ScanSink;

// The consumer's end of a scan's update stream: an unbounded queue the walk pushes into without ever waiting.
//
// Threads: one consumer thread reads (next/tryNext/atEnd); the producer pushes from the scan's own thread.
// Destroying the stream, or calling cancel(), ends it from the consumer side: the scan's cancel flag is set and the
// walk stops at its next entry; what it still sends is dropped. Move-only.
class ScanStream {
public:
    ScanStream() = default; // an empty stream, already at its end
    ~ScanStream();
    ScanStream(ScanStream&& other) noexcept;
    ScanStream& operator=(ScanStream&& other) noexcept;
    ScanStream(const ScanStream&) = delete;
    ScanStream& operator=(const ScanStream&) = delete;

    // Waits for the next element; nothing once the terminal element has been taken.
    std::optional<ScanUpdate> next();
    // As next(), but gives up after `timeout` (then atEnd() tells a timeout from the end).
    std::optional<ScanUpdate> next(std::chrono::steady_clock::duration timeout);
    // The next element if one is waiting, without blocking.
    std::optional<ScanUpdate> tryNext();
    // The terminal element has been taken (or the stream was cancelled or is empty).
    bool atEnd() const;

    // Sets the scan's cancel flag and drops whatever is queued or still to come.
    void cancel();

    // Called on the producer's thread after each element is queued (e.g. to post a wake-up to a Qt object).
    // Never called after cancel() or destruction has returned. Must not block.
    void setNotifier(std::function<void()> notifier);

private:
    friend std::pair<ScanStream, ScanSink> makeScanStream();
    explicit ScanStream(std::shared_ptr<detail::ScanChannel> channel);
    std::optional<ScanUpdate> take();

    std::shared_ptr<detail::ScanChannel> m_channel;
};

// The producer's end, held by the walk. Guarantees exactly one terminal element: finish() sends it, later sends are
// ignored, and a sink dropped without finish() sends ScanCancelled. Move-only; used from one thread at a time.
class ScanSink {
public:
    ScanSink() = default;
    ~ScanSink();
    ScanSink(ScanSink&& other) noexcept = default;
    ScanSink& operator=(ScanSink&& other) noexcept;
    ScanSink(const ScanSink&) = delete;
    ScanSink& operator=(const ScanSink&) = delete;

    void send(ScanProgress progress);
    void finish(ScanUpdate terminal);
    bool isFinished() const { return !m_channel; }

    // Set once the consumer ended the stream; the walk reads it at every entry.
    const std::atomic<bool>& cancelFlag() const;
    bool isCancelled() const { return cancelFlag().load(std::memory_order_relaxed); }

private:
    friend std::pair<ScanStream, ScanSink> makeScanStream();
    explicit ScanSink(std::shared_ptr<detail::ScanChannel> channel);
    void push(ScanUpdate update);

    std::shared_ptr<detail::ScanChannel> m_channel;
};

// A fresh stream and its sink with a fresh cancel flag.
std::pair<ScanStream, ScanSink> makeScanStream();

} // namespace vostrand
