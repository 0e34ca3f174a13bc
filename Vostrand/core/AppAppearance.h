#pragma once

#include "Vostrand/core/RawValueEnum.h"

#include <QObject>

namespace vostrand {

// The namespace only carries the enumeration's meta-object (for QML and QVariant); use vostrand::AppAppearance.
namespace appearance_meta {
Q_NAMESPACE
// The colour scheme the application asks for: follow the system, or force light or dark.
enum class AppAppearance { system, light, dark };
Q_ENUM_NS(AppAppearance)
} // namespace appearance_meta

using appearance_meta::AppAppearance;

template <>
struct RawValues<AppAppearance> {
    static constexpr std::array<std::string_view, 3> names { "system", "light", "dark" };
};

} // namespace vostrand
