#pragma once

#include "Vostrand/core/RawValueEnum.h"

#include <QObject>

namespace vostrand {

// The namespace only carries the enumeration's meta-object (for QML and QVariant); use vostrand::ViewMode.
namespace viewmode_meta {
Q_NAMESPACE
// Which view the main window shows.
enum class ViewMode { treemap, sunburst, list, duplicates };
Q_ENUM_NS(ViewMode)
} // namespace viewmode_meta

using viewmode_meta::ViewMode;

template <>
struct RawValues<ViewMode> {
    static constexpr std::array<std::string_view, 4> names { "treemap", "sunburst", "list", "duplicates" };
};

} // namespace vostrand
