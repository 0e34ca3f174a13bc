#pragma once

#include "Vostrand/analytics/EventTracker.h"

#include <QStringList>

#include <vector>

namespace testsupport {

struct RecordedEvent {
    QString name;
    QVariantMap properties;
    bool operator==(const RecordedEvent&) const = default;
};

// Stands in for the app's tracker, so a test reads the events of the model it built and nothing recorded elsewhere.
class EventRecorder {
public:
    vostrand::EventTracker tracker()
    {
        return [this](const QString& name, const QVariantMap& properties) { m_events.push_back({name, properties}); };
    }

    const std::vector<RecordedEvent>& events() const { return m_events; }
    QStringList names() const
    {
        QStringList names;
        for (const RecordedEvent& e : m_events)
            names.append(e.name);
        return names;
    }
    void clear() { m_events.clear(); }

private:
    std::vector<RecordedEvent> m_events;
};

} // namespace testsupport
