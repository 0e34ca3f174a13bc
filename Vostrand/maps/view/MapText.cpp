/*
 * Turns raw names, shares, counts and byte sizes into display text, and remembers cleaned names by
 * node id. Percentages come from std::to_chars and counts are built digit by digit, so the locale
 * has no part in them. Byte sizes go to ByteCountFormatter, and the name cache empties itself when
 * full.
 */
#include "Vostrand/maps/view/MapText.h"

#include "Vostrand/filetree/ByteCountFormatter.h"

#include <charconv>
#include <cmath>

namespace vostrand::MapText {

namespace {

bool isBidiControl(char32_t c)
{
    // Covers the direction marks as well as the embeddings, overrides and isolates.
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// printf's "%.Nf" without the C library's locale.
QString fixed(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value too long for the buffer fails here, such as 1e70 with its 71 digits.
    if (result.ec != std::errc())
        return QStringLiteral("?");
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

} // namespace

QString displayName(std::string_view bytes)
{
    const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString out;
    out.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded.at(i);
        // Both halves of a surrogate pair are copied together; the filtered code points all fit in
        // one unit.
        if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(decoded.at(++i));
            continue;
        }
        const char32_t code = c.unicode();
        if (isBidiControl(code))
            continue;
        out.append(isControl(code) ? QChar(u' ') : c);
    }
    return out;
}

QString formatPercent(double percentage)
{
    if (percentage >= 10)
        return fixed(percentage, 0) + u'%';
    if (percentage >= 1)
        return fixed(percentage, 1) + u'%';
    return QStringLiteral("<1%");
}

QString percentString(double fraction)
{
    const double x = fraction * 100;
    // Zero divided by zero arrives as NaN and shows as no share.
    if (std::isnan(x))
        return QStringLiteral("0.00%");
    // The band follows the unrounded value, so 0.996 prints as "1.00%".
    return fixed(x, x >= 1 ? 1 : 2) + u'%';
}

QString formatCount(std::int64_t count)
{
    const bool negative = count < 0;
    // Through unsigned so the most negative count has a magnitude too.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    QString digits;
    int group = 0;
    // Runs at least once, so zero gives "0"; for 1200 the comma goes in before the fourth digit
    // from the right.
    do {
        if (group == 3) {
            digits.prepend(u',');
            group = 0;
        }
        digits.prepend(QChar(u'0' + static_cast<char16_t>(magnitude % 10)));
        magnitude /= 10;
        ++group;
    } while (magnitude > 0);
    return negative ? u'-' + digits : digits;
}

QString sizeText(std::uint64_t bytes)
{
    return QString::fromStdString(ByteCountFormatter::fileStyle(bytes));
}

} // namespace vostrand::MapText

namespace vostrand {

namespace {

// Far more nodes than a map shows at once; past this the cache starts over.
constexpr qsizetype kMaxCachedNames = 50000;

} // namespace

QString MapDisplayNames::of(const FileNode& node)
{
    // An entry is never refreshed, so an id must keep the same name while it is cached.
    if (const auto it = m_names.constFind(node.id()); it != m_names.constEnd())
        return *it;
    if (m_names.size() >= kMaxCachedNames)
        m_names.clear();
    QString name = MapText::displayName(node.name());
    m_names.insert(node.id(), name);
    return name;
}

} // namespace vostrand
