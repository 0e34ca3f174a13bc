#pragma once

#include "Platform/RawValueEnum.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The namespace only carries the enumeration's meta-object, so QVariant and QML know the type; C++ uses
// vostrand::ColorMode. QML compares by case name; the settings store the raw values below, not the names.
namespace colormode_meta {
Q_NAMESPACE
QML_NAMED_ELEMENT(ColorMode)
// How the disk maps colour their items: by top-level folder, or by file type (raw value "extension_").
enum class ColorMode { Category, Extension };
Q_ENUM_NS(ColorMode)
} // namespace colormode_meta

using colormode_meta::ColorMode;

} // namespace vostrand

template <>
struct platform::RawValues<vostrand::ColorMode> {
    static constexpr std::array<std::string_view, 2> names { "category", "extension_" };
};
