/*
 * Turns a byte count into short text: format() picks the largest unit the count reaches, and
 * oneDecimal() divides by that unit and appends its suffix. Counts below 1024 are printed whole,
 * without a division.
 */
#include "Vostrand/core/SizeFormatter.h"

#include <array>
#include <charconv>

namespace vostrand::SizeFormatter {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = kib * 1024;
constexpr std::uint64_t gib = mib * 1024;
constexpr std::uint64_t tib = gib * 1024;

// to_chars is locale-independent and rounds to the nearest tenth exactly like printf("%.1f").
QString oneDecimal(std::uint64_t bytes, std::uint64_t unit, const char* suffix)
{
    // The largest quotient is 2^64 / 2^40, printed as "16777216.0", so 64 characters are always
    // enough and the result's error code is not looked at.
    std::array<char, 64> buffer {};
    const double quotient = static_cast<double>(bytes) / static_cast<double>(unit);
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), quotient,
                                      std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data()) + QLatin1String(suffix);
}

} // namespace

QString format(std::uint64_t bytes)
{
    if (bytes >= tib)
        return oneDecimal(bytes, tib, " TB");
    if (bytes >= gib)
        return oneDecimal(bytes, gib, " GB");
    if (bytes < kib)
        return QString::number(bytes) + QLatin1String(" B");
    if (bytes < mib)
        return oneDecimal(bytes, kib, " KB");
    // 1572864 bytes land here and give 1572864 / 1048576 = "1.5 MB".
    return oneDecimal(bytes, mib, " MB");
}

} // namespace vostrand::SizeFormatter
