/*
 * Moves a scan's updates from the notifier to this object's thread through queued calls to
 * drain(), which pulls elements until the stream runs dry or the pass limit is reached. Queued
 * calls and timer callbacks carry the generation they were made in. start(), cancel() and the
 * terminal element raise m_generation, so leftovers of an earlier stream find a mismatch and do
 * nothing.
 */
#include "Vostrand/mainwindow/ScanUpdatePump.h"

namespace vostrand {

ScanUpdatePump::ScanUpdatePump(platform::OneShotTimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_interval(timers())
{
}

ScanUpdatePump::~ScanUpdatePump()
{
    // Ends the stream before this object goes: its notifier is never called after cancel() returns.
    cancel();
}

void ScanUpdatePump::start(ScanStream stream, Handler handler)
{
    cancel();
    m_stream = std::move(stream);
    m_handler = std::move(handler);
    // A fresh flag for each stream: a late notifier of the previous one still holds its own flag
    // and can't disturb this one.
    m_wakePending = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t generation = m_generation;
    m_stream.setNotifier([this, generation, pending = m_wakePending] {
        if (!pending->exchange(true))
            QMetaObject::invokeMethod(this, [this, generation] { drain(generation); }, Qt::QueuedConnection);
    });
    // Elements queued before the notifier was set.
    m_wakePending->store(true);
    QMetaObject::invokeMethod(this, [this, generation] { drain(generation); }, Qt::QueuedConnection);
}

void ScanUpdatePump::cancel()
{
    ++m_generation;
    m_stream.cancel();
    m_stream = ScanStream();
    m_handler = nullptr;
    m_held.reset();
    m_interval->stop();
}

bool ScanUpdatePump::deliver(std::uint64_t generation, ScanUpdate update)
{
    const Handler handler = m_handler; // the handler may start another stream, replacing m_handler
    handler(std::move(update));
    return generation == m_generation;
}

bool ScanUpdatePump::deliverHeld(std::uint64_t generation)
{
    ScanProgress progress = std::move(*m_held);
    m_held.reset();
    // The interval opens before the handler runs, so a cancel() or start() made by the handler
    // also stops this timer.
    m_interval->start(kProgressInterval, [this, generation] {
        if (generation == m_generation && m_held)
            deliverHeld(generation);
    });
    return deliver(generation, std::move(progress));
}

void ScanUpdatePump::drain(std::uint64_t generation)
{
    if (generation != m_generation || !m_handler)
        return;
    // Cleared before the first tryNext(): an element arriving during the loop then posts a new
    // wake-up. Cleared after it, the wake-up for an element queued just behind the last read could
    // be lost.
    m_wakePending->store(false);

    int taken = 0;
    for (; taken < kMaxPerPass; ++taken) {
        std::optional<ScanUpdate> update = m_stream.tryNext();
        if (!update)
            break;
        if (auto* progress = std::get_if<ScanProgress>(&*update)) {
            m_held = std::move(*progress);
            continue;
        }
        m_interval->stop();
        if (m_held) {
            ScanProgress last = std::move(*m_held);
            m_held.reset();
            if (!deliver(generation, std::move(last)))
                return;
        }
        // The pump is already stopped when the terminal handler runs, so that handler may call
        // start() without its new stream being wiped here afterwards.
        const Handler handler = std::move(m_handler);
        m_handler = nullptr;
        m_stream = ScanStream();
        ++m_generation;
        handler(std::move(*update));
        return;
    }
    // Within an interval the held value waits for its end.
    if (m_held && !m_interval->isActive() && !deliverHeld(generation))
        return;
    if (taken == kMaxPerPass && !m_wakePending->exchange(true))
        QMetaObject::invokeMethod(this, [this, generation] { drain(generation); }, Qt::QueuedConnection);
}

} // namespace vostrand
