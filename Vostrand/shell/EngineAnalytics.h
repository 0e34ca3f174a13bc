#pragma once

#include "Vostrand/filetree/EngineEvent.h"

#include <QVariantMap>

namespace vostrand::EngineAnalytics {

// The event's properties as the analytics layer takes them (integers as qint64).
QVariantMap properties(const EngineEvent& event);

// Records an engine's event through Analytics::track on the GUI thread (directly when there is no application
// object). Safe to call from any thread: this is the reporter the application hands its engines.
void report(const EngineEvent& event);

} // namespace vostrand::EngineAnalytics
