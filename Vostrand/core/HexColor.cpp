/*
 * Turns hexadecimal text into a colour. colorFromHex() trims both ends, readHex() gathers the
 * digits into one number, and the count of characters left after trimming picks the channel
 * layout.
 */
#include "Vostrand/core/HexColor.h"

#include <QString>

#include <cstdint>

namespace vostrand {

namespace {

bool isAlphanumeric(char32_t c)
{
    return QChar::isLetterOrNumber(c);
}

int hexDigit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Reads hex digits from the start; saturates on overflow like a scanner of 64-bit numbers would.
std::uint64_t readHex(const QList<uint>& chars)
{
    qsizetype i = 0;
    if (chars.size() > 2 && chars[0] == '0' && (chars[1] == 'x' || chars[1] == 'X') && hexDigit(chars[2]) >= 0)
        i = 2;
    std::uint64_t value = 0;
    for (; i < chars.size(); ++i) {
        const int digit = hexDigit(chars[i]);
        if (digit < 0)
            break;
        // The top four bits must be free before the shift, or a seventeenth significant digit
        // would push the first one out.
        if (value > (UINT64_MAX >> 4))
            return UINT64_MAX;
        value = (value << 4) | std::uint64_t(digit);
    }
    return value;
}

} // namespace

QColor colorFromHex(QStringView text)
{
    // In UCS-4 a character outside the basic plane counts as one, which matters for the length
    // test below.
    QList<uint> chars = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = chars.size();
    while (begin < end && !isAlphanumeric(chars[begin]))
        ++begin;
    while (end > begin && !isAlphanumeric(chars[end - 1]))
        --end;
    chars = chars.mid(begin, end - begin);

    const std::uint64_t v = readHex(chars);
    const auto byte = [v](int shift) { return int((v >> shift) & 0xff); };
    switch (chars.size()) {
    case 6:
        // "#FF8000" leaves six characters and v = 0xFF8000, so the shifts give 255, 128 and 0.
        return QColor::fromRgb(byte(16), byte(8), byte(0), 255);
    case 8:
        return QColor::fromRgb(byte(24), byte(16), byte(8), byte(0));
    default:
        return QColor::fromRgb(0, 0, 0, 255);
    }
}

} // namespace vostrand
