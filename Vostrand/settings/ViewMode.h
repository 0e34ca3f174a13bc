#pragma once

#include "Platform/RawValueEnum.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The namespace only carries the enumeration's meta-object, so QVariant and QML know the type; C++ uses
// vostrand::ViewMode. QML compares by case name; the settings store the raw values below, not the names.
namespace viewmode_meta {
Q_NAMESPACE
QML_NAMED_ELEMENT(ViewMode)
// Which view the main window shows.
enum class ViewMode { Treemap, Sunburst, List, Duplicates };
Q_ENUM_NS(ViewMode)
} // namespace viewmode_meta

using viewmode_meta::ViewMode;

} // namespace vostrand

template <>
struct platform::RawValues<vostrand::ViewMode> {
    static constexpr std::array<std::string_view, 4> names { "treemap", "sunburst", "list", "duplicates" };
};
