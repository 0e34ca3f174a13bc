#include "Platform/HeapKnobs.h"

#include <malloc.h>

namespace platform {

namespace {

struct KnobInfo {
    int param;
    const char* tunable;
    int libraryValue;
};

KnobInfo info(HeapKnobs::Knob knob)
{
    switch (knob) {
    case HeapKnobs::Knob::MmapThreshold:
        return {M_MMAP_THRESHOLD, "glibc.malloc.mmap_threshold", HeapKnobs::kLibraryMmapThreshold};
    case HeapKnobs::Knob::TrimThreshold:
        return {M_TRIM_THRESHOLD, "glibc.malloc.trim_threshold", HeapKnobs::kLibraryTrimThreshold};
    case HeapKnobs::Knob::TopPad:
        return {M_TOP_PAD, "glibc.malloc.top_pad", HeapKnobs::kLibraryTopPad};
    }
    return {0, "", 0};
}

} // namespace

HeapKnobs& HeapKnobs::ofThisProcess()
{
    // Never destroyed: a scan's thread may still end its scan while the process exits.
    static HeapKnobs* const knobs =
        new HeapKnobs(HeapTunables::fromEnvironment(), [](int param, int value) { return ::mallopt(param, value); });
    return *knobs;
}

HeapKnobs::HeapKnobs(HeapTunables users, Setter setter)
    : m_users(std::move(users))
    , m_setter(std::move(setter))
{
}

void HeapKnobs::keepLargeBlocksMapped()
{
    const std::lock_guard lock(m_mutex);
    setBase(Knob::MmapThreshold, kLibraryMmapThreshold);
}

std::optional<int> HeapKnobs::value(Knob knob) const
{
    const std::lock_guard lock(m_mutex);
    return m_states[static_cast<std::size_t>(knob)].set;
}

void HeapKnobs::hold(Knob knob, int value)
{
    const std::lock_guard lock(m_mutex);
    if (m_users.chooses(info(knob).tunable))
        return;
    State& s = state(knob);
    if (s.holders++ > 0)
        return;
    s.before = s.set;
    s.held = apply(knob, value);
}

void HeapKnobs::release(Knob knob)
{
    const std::lock_guard lock(m_mutex);
    if (m_users.chooses(info(knob).tunable))
        return;
    State& s = state(knob);
    if (--s.holders > 0)
        return;
    if (s.held)
        apply(knob, s.before.value_or(info(knob).libraryValue));
    s.held = false;
    s.before.reset();
}

void HeapKnobs::setBase(Knob knob, int value)
{
    if (m_users.chooses(info(knob).tunable))
        return;
    State& s = state(knob);
    if (s.holders > 0 && s.held)
        s.before = value;
    else
        apply(knob, value);
}

bool HeapKnobs::apply(Knob knob, int value)
{
    if (m_setter(info(knob).param, value) != 1)
        return false;
    state(knob).set = value;
    return true;
}

HeapKnobs::RoomyThreadHeaps::RoomyThreadHeaps(HeapKnobs& knobs)
    : m_knobs(knobs)
{
    m_knobs.hold(Knob::TopPad, kRoomyTopPad);
}

HeapKnobs::RoomyThreadHeaps::~RoomyThreadHeaps()
{
    m_knobs.release(Knob::TopPad);
}

HeapKnobs::ParallelScan::ParallelScan(HeapKnobs& knobs)
    : m_knobs(knobs)
{
    m_knobs.hold(Knob::MmapThreshold, kScanMmapThreshold);
    m_knobs.hold(Knob::TrimThreshold, kScanTrimThreshold);
}

HeapKnobs::ParallelScan::~ParallelScan()
{
    m_knobs.release(Knob::MmapThreshold);
    m_knobs.release(Knob::TrimThreshold);
}

} // namespace platform
