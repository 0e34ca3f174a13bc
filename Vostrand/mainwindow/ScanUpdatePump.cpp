#include "Vostrand/mainwindow/ScanUpdatePump.h"

#include <optional>

namespace vostrand {

ScanUpdatePump::ScanUpdatePump(QObject* parent)
    : QObject(parent)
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
}

bool ScanUpdatePump::deliver(std::uint64_t generation, ScanUpdate update)
{
    const Handler handler = m_handler; // the handler may start another stream, replacing m_handler
    handler(std::move(update));
    return generation == m_generation;
}

void ScanUpdatePump::drain(std::uint64_t generation)
{
    if (generation != m_generation || !m_handler)
        return;
    m_wakePending->store(false);

    std::optional<ScanProgress> latest;
    int taken = 0;
    for (; taken < kMaxPerPass; ++taken) {
        std::optional<ScanUpdate> update = m_stream.tryNext();
        if (!update)
            break;
        if (auto* progress = std::get_if<ScanProgress>(&*update)) {
            latest = std::move(*progress);
            continue;
        }
        if (latest && !deliver(generation, std::move(*latest)))
            return;
        const Handler handler = std::move(m_handler);
        m_handler = nullptr;
        m_stream = ScanStream();
        ++m_generation;
        handler(std::move(*update));
        return;
    }
    if (latest && !deliver(generation, std::move(*latest)))
        return;
    if (taken == kMaxPerPass && !m_wakePending->exchange(true))
        QMetaObject::invokeMethod(this, [this, generation] { drain(generation); }, Qt::QueuedConnection);
}

} // namespace vostrand
