#pragma once

#include "Vostrand/core/RawValueEnum.h"

#include <QObject>

namespace vostrand {

// The namespace only carries the enumeration's meta-object (for QML and QVariant); use vostrand::GaugelingSchedule.
namespace schedule_meta {
Q_NAMESPACE
// How often the drive watch checks free space.
enum class GaugelingSchedule { every4h, daily, weekly };
Q_ENUM_NS(GaugelingSchedule)
} // namespace schedule_meta

using schedule_meta::GaugelingSchedule;

template <>
struct RawValues<GaugelingSchedule> {
    static constexpr std::array<std::string_view, 3> names { "every4h", "daily", "weekly" };
};

} // namespace vostrand
