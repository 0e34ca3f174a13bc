#pragma once

#include <QString>

#include <cstdint>

// The one way a byte count becomes text: below 1024 "N B", else one decimal and KB, MB, GB or TB in steps of 1024.
// The decimal mark is always ".", whatever the user's locale.
namespace vostrand::SizeFormatter {

QString format(std::uint64_t bytes);

} // namespace vostrand::SizeFormatter
