#pragma once

#include <cstdint>
#include <string>

namespace vostrand {

// Byte counts as a file manager shows them: decimal units (1 KB = 1000 bytes), the one formatter the headless
// report, the map labels and the hover card share. Always "." as the decimal mark, whatever the locale.
//
// Rules (fileStyle):
//   0                      -> "Zero KB"
//   1                      -> "1 byte";   2 ... 999 -> "N bytes"
//   KB                     -> no decimals               ("1 KB", "999 KB")
//   MB                     -> one decimal               ("1.5 MB", "12 MB")
//   GB, TB, PB, EB         -> two decimals              ("1.23 GB", "1.2 GB", "4 TB")
// The shown value is rounded half up; trailing zero decimals are dropped; a value that rounds to 1000 of a unit is
// shown in the next one ("999,999 bytes" -> "1 MB").
namespace ByteCountFormatter {

std::string fileStyle(std::uint64_t bytes);
// The same rules limited to GB and TB: below 1 GB the value is a fraction of a GB ("0.5 GB", "0 GB"), from
// 1000 GB on it is in TB, however large.
std::string gigabytesOrTerabytes(std::uint64_t bytes);

} // namespace ByteCountFormatter

} // namespace vostrand
