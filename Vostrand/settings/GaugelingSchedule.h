#pragma once

#include "Platform/RawValueEnum.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The namespace only carries the enumeration's meta-object, so QVariant and QML know the type; C++ uses
// vostrand::GaugelingSchedule. QML compares by case name; the settings store the raw values below, not the names.
namespace schedule_meta {
Q_NAMESPACE
QML_NAMED_ELEMENT(GaugelingSchedule)
// How often the drive watch checks free space.
enum class GaugelingSchedule { Every4h, Daily, Weekly };
Q_ENUM_NS(GaugelingSchedule)
} // namespace schedule_meta

using schedule_meta::GaugelingSchedule;

} // namespace vostrand

template <>
struct platform::RawValues<vostrand::GaugelingSchedule> {
    static constexpr std::array<std::string_view, 3> names { "every4h", "daily", "weekly" };
};
