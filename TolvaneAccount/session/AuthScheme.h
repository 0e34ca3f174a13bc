#pragma once

#include "Platform/RawValueEnum.h"

namespace tolvane {

// How the browser part of sign-in runs. Only systemBrowser differs: it opens the system browser and resumes from
// the callback URL; the other two run the in-window flow.
enum class AuthScheme { aswas, loopback, systemBrowser };

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::AuthScheme> {
    static constexpr std::array<std::string_view, 3> names {"aswas", "loopback", "systemBrowser"};
};
