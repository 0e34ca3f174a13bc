#pragma once

#include "Platform/RawValueEnum.h"

namespace tolvane {

// The account library's log levels, in rising order of severity. Raw values are the case names.
enum class TolvaneLogLevel { debug, info, warning, error };

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::TolvaneLogLevel> {
    static constexpr std::array<std::string_view, 4> names {"debug", "info", "warning", "error"};
};
