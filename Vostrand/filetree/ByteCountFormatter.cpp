/*
 * Formats byte counts with integer arithmetic, so neither floating-point error nor the locale
 * affects the digits. Both public functions rely on inFirstFittingUnit(), which walks a list of
 * units upwards and stops at the first that fits. fileStyle() handles counts below 1000 itself and
 * passes the whole table, while gigabytesOrTerabytes() passes a part of it.
 */
#include "Vostrand/filetree/ByteCountFormatter.h"

#include <array>
#include <span>
#include <string_view>

namespace vostrand::ByteCountFormatter {

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t divisor;
    int decimals;
};

// Must stay in ascending order: the search stops at the first fit, and gigabytesOrTerabytes()
// picks its units by position.
constexpr std::array<Unit, 6> kUnits = {{
    {"KB", 1'000ull, 0},
    {"MB", 1'000'000ull, 1},
    {"GB", 1'000'000'000ull, 2},
    {"TB", 1'000'000'000'000ull, 2},
    {"PB", 1'000'000'000'000'000ull, 2},
    {"EB", 1'000'000'000'000'000'000ull, 2},
}};

constexpr std::uint64_t powerOfTen(int exponent)
{
    std::uint64_t result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

// The first unit in which the rounded value stays below 1000 (the last unit takes any value).
std::string inFirstFittingUnit(std::uint64_t bytes, std::span<const Unit> units)
{
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit& unit = units[u];
        const std::uint64_t scale = powerOfTen(unit.decimals);
        // Value in units of 10^-decimals, rounded half up (128-bit: bytes * 100 may not fit 64 bits).
        const auto scaled = static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(bytes) * scale + unit.divisor / 2) / unit.divisor);
        // 999,999 bytes round to 1000 KB, so the loop moves on; in MB they give 10 tenths, shown
        // as "1 MB".
        if (scaled >= 1000 * scale && u + 1 < units.size())
            continue;
        std::string text = std::to_string(scaled / scale);
        // For 1,050,000,000 bytes scaled is 105: 105 % 100 + 100 is 105, and without its first
        // digit that leaves "05", so the text reads "1.05 GB".
        std::string fraction = std::to_string(scaled % scale + scale).substr(1); // zero-padded decimals
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        if (!fraction.empty())
            text += "." + fraction;
        text += ' ';
        text += unit.name;
        return text;
    }
    return {};
}

} // namespace

std::string fileStyle(std::uint64_t bytes)
{
    if (bytes == 0)
        return "Zero KB";
    if (bytes == 1)
        return "1 byte";
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    return inFirstFittingUnit(bytes, kUnits);
}

std::string gigabytesOrTerabytes(std::uint64_t bytes)
{
    // Positions 2 and 3 are GB and TB; 5,000,000 bytes give "0.01 GB", 4,000,000 give "0 GB".
    return inFirstFittingUnit(bytes, std::span(kUnits).subspan(2, 2));
}

} // namespace vostrand::ByteCountFormatter
