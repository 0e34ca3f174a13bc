#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vostrand {

// How a settings model records an analytics event; the application hands in Analytics::track, tests a recorder.
// Empty: nothing is recorded.
using SettingsTracker = std::function<void(const QString& name, const QVariantMap& properties)>;

} // namespace vostrand
