#pragma once

#include "Platform/RawValueEnum.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// The namespace only carries the enumeration's meta-object, so QVariant and QML know the type; C++ uses
// vostrand::AppAppearance. QML compares by case name; the settings store the raw values below, not the names.
namespace appearance_meta {
Q_NAMESPACE
QML_NAMED_ELEMENT(AppAppearance)
// The colour scheme the application asks for: follow the system, or force light or dark.
enum class AppAppearance { System, Light, Dark };
Q_ENUM_NS(AppAppearance)
} // namespace appearance_meta

using appearance_meta::AppAppearance;

} // namespace vostrand

template <>
struct platform::RawValues<vostrand::AppAppearance> {
    static constexpr std::array<std::string_view, 3> names { "system", "light", "dark" };
};
