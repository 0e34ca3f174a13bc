#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vostrand {

// What a model is given to report its events with. Empty: the model reports nothing (a test that does not look).
using EventTracker = std::function<void(const QString& name, const QVariantMap& properties)>;

// The app's tracker: every event goes to Analytics.
EventTracker analyticsTracker();

} // namespace vostrand
