#pragma once

#include <QString>
#include <QVariantMap>

#include <vector>

namespace vostrand {

struct AnalyticsEvent {
    QString name;
    QVariantMap properties;

    bool operator==(const AnalyticsEvent&) const = default;
};

// The one door through which the application records product events.
//
// For now events are only kept in memory (the most recent kMaxRecorded); nothing is sent anywhere. The opt-out,
// throttle, baseline properties and delivery belong behind this same entry point.
//
// Threads: callers use the GUI thread (engines hop there first); the record is locked anyway so a stray call from
// another thread cannot corrupt it.
class Analytics {
public:
    static constexpr std::size_t kMaxRecorded = 1000;

    static void track(const QString& name, const QVariantMap& properties = {});

    static std::vector<AnalyticsEvent> recordedEvents();
    static void clearRecordedEvents();
};

} // namespace vostrand
