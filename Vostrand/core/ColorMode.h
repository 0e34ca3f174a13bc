#pragma once

#include "Vostrand/core/RawValueEnum.h"

#include <QObject>

namespace vostrand {

// The namespace only carries the enumeration's meta-object (for QML and QVariant); use vostrand::ColorMode.
namespace colormode_meta {
Q_NAMESPACE
// How the disk maps colour their items: by top-level folder, or by file type (raw value "extension_").
enum class ColorMode { category, extension_ };
Q_ENUM_NS(ColorMode)
} // namespace colormode_meta

using colormode_meta::ColorMode;

template <>
struct RawValues<ColorMode> {
    static constexpr std::array<std::string_view, 2> names { "category", "extension_" };
};

} // namespace vostrand
