/*
 * Keeps the latest events in one process-wide queue; tracking, copying and clearing each hold its
 * mutex throughout.
 */
#include "Vostrand/core/Analytics.h"

#include <deque>
#include <mutex>

namespace vostrand {

namespace {

struct Record {
    std::mutex mutex;
    std::deque<AnalyticsEvent> events;
};

// The local static is built on first use, which the language makes thread-safe, so tracking works
// even during static initialisation.
Record& record()
{
    static Record r;
    return r;
}

} // namespace

void Analytics::track(const QString& name, const QVariantMap& properties)
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.events.push_back(AnalyticsEvent{name, properties});
    if (r.events.size() > kMaxRecorded)
        r.events.pop_front();
}

std::vector<AnalyticsEvent> Analytics::recordedEvents()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    return {r.events.begin(), r.events.end()};
}

void Analytics::clearRecordedEvents()
{
    Record& r = record();
    std::lock_guard lock(r.mutex);
    r.events.clear();
}

} // namespace vostrand
