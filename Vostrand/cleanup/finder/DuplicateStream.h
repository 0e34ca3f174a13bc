#pragma once

#include "Vostrand/cleanup/finder/DuplicateScanUpdate.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vostrand {

namespace detail {
struct DuplicateChannel;
}

// The consumer's end of a search's update stream: an unbounded queue the search pushes into without waiting, read
// in the order the elements were sent (the contract of ScanStream).
//
// Threads: one consumer thread reads; the search pushes from its own thread. Destroying the stream, or cancel(),
// ends it from the consumer side: the search's cancel flag is set and it stops at its next check; what it still
// sends is dropped. Move-only.
class DuplicateStream {
public:
    DuplicateStream() = default; // empty, already at its end
    ~DuplicateStream();
    DuplicateStream(DuplicateStream&& other) noexcept;
    DuplicateStream& operator=(DuplicateStream&& other) noexcept;
    DuplicateStream(const DuplicateStream&) = delete;
    DuplicateStream& operator=(const DuplicateStream&) = delete;

    // Waits up to `timeout` for the next element; nothing at the end (atEnd()) or on timeout.
    std::optional<DuplicateScanUpdate> next(std::chrono::steady_clock::duration timeout);
    std::optional<DuplicateScanUpdate> tryNext();
    bool atEnd() const;

    void cancel();
    // Called on the search's thread after each element is queued; never after cancel() returned. Must not block.
    void setNotifier(std::function<void()> notifier);

private:
    friend std::pair<DuplicateStream, class DuplicateSink> makeDuplicateStream();
    explicit DuplicateStream(std::shared_ptr<detail::DuplicateChannel> channel);
    DuplicateScanUpdate take();

    std::shared_ptr<detail::DuplicateChannel> m_channel;
};

// The search's end. Exactly one terminal element: finish() sends it, later sends are ignored, and a sink dropped
// without finish() sends cancelled. Move-only.
class DuplicateSink {
public:
    DuplicateSink() = default;
    ~DuplicateSink();
    DuplicateSink(DuplicateSink&& other) noexcept = default;
    DuplicateSink& operator=(DuplicateSink&& other) noexcept;
    DuplicateSink(const DuplicateSink&) = delete;
    DuplicateSink& operator=(const DuplicateSink&) = delete;

    void send(DuplicateScanProgress progress);
    void finish(DuplicateScanUpdate terminal);
    // The consumer ended the stream (or there is none).
    bool isCancelled() const;

private:
    friend std::pair<DuplicateStream, DuplicateSink> makeDuplicateStream();
    explicit DuplicateSink(std::shared_ptr<detail::DuplicateChannel> channel);
    void push(DuplicateScanUpdate update);

    std::shared_ptr<detail::DuplicateChannel> m_channel;
};

std::pair<DuplicateStream, DuplicateSink> makeDuplicateStream();

} // namespace vostrand
