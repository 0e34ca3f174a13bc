#pragma once

#include "Platform/RawValueEnum.h"

namespace tolvane {

// One sign-in method of an account. JSON: its raw value; an unknown string fails the decoding.
enum class TolvaneProvider { password, emailLink, google, apple, passkey };

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::TolvaneProvider> {
    static constexpr std::array<std::string_view, 5> names {"password", "email-link", "google.com", "apple.com",
                                                            "passkey"};
};
