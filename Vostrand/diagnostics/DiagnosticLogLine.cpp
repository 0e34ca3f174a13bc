/*
 * Writes a record as one line of text and reads such a line back. Because the backslash is itself
 * escaped, each one in escaped text belongs to an escape, which makes the step reversible. Only
 * the message is un-escaped on reading, since the pattern admits no backslash in the level or
 * category.
 */
#include "Vostrand/diagnostics/DiagnosticLogLine.h"

#include "Platform/IsoTimestamp.h"

#include <QRegularExpression>

namespace vostrand {

namespace {

bool needsEscape(char16_t c)
{
    return c == u'\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    // escape() writes lower-case digits; capitals are accepted too.
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QString DiagnosticLogLine::escape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (!needsEscape(c)) {
            out.append(qc);
            continue;
        }
        switch (c) {
        case u'\\':
            out.append(u"\\\\");
            break;
        case u'\n':
            out.append(u"\\n");
            break;
        case u'\r':
            out.append(u"\\r");
            break;
        case u'\t':
            out.append(u"\\t");
            break;
        default:
            out.append(u"\\u");
            out.append(QStringLiteral("%1").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0')));
        }
    }
    return out;
}

QString DiagnosticLogLine::unescape(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A backslash at the very end has nothing to pair with and is kept.
        if (c != u'\\' || i + 1 >= text.size()) {
            out.append(c);
            continue;
        }
        const QChar next = text[i + 1];
        if (next == u'\\') {
            out.append(u'\\');
        } else if (next == u'n') {
            out.append(u'\n');
        } else if (next == u'r') {
            out.append(u'\r');
        } else if (next == u't') {
            out.append(u'\t');
        } else if (next == u'u' && i + 5 < text.size()) {
            int value = 0;
            bool valid = true;
            for (qsizetype k = i + 2; k < i + 6; ++k) {
                const int digit = hexValue(text[k]);
                valid = valid && digit >= 0;
                // A bad digit adds -1, which does not matter because the value is then discarded.
                value = value * 16 + digit;
            }
            if (!valid) {
                // Only the backslash is taken here; what follows is read again, so an escape among
                // those characters is still decoded.
                out.append(c);
                continue;
            }
            out.append(QChar(static_cast<char16_t>(value)));
            // Together with the loop's own step this passes all six characters.
            i += 5;
            continue;
        } else {
            out.append(c);
            continue;
        }
        // Skips the escape's second character, so that an escaped backslash followed by n gives a
        // backslash and an n, not a line feed.
        ++i;
    }
    return out;
}

std::string DiagnosticLogLine::format(const DiagnosticLogEntry& entry)
{
    char stamp[IsoTimestamp::length];
    IsoTimestamp::format(entry.ts, stamp);
    std::string line(stamp, IsoTimestamp::length);
    line += " [";
    line += escape(entry.level).toStdString();
    line += "] ";
    line += escape(entry.category).toStdString();
    line += ": ";
    line += escape(entry.msg).toStdString();
    // Added after the escaping, so it is the only line feed in the line.
    line += '\n';
    return line;
}

std::optional<DiagnosticLogEntry> DiagnosticLogLine::parse(QStringView line)
{
    // Compiled once and shared by later calls; the option lets \w match letters beyond ASCII.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\S+)\s+\[(\w+)\]\s+(\w+):\s+(.+)$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(line.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const auto ts = IsoTimestamp::parse(match.capturedView(1).toString().toStdString());
    if (!ts)
        return std::nullopt;
    // Un-escaped only after the match, because a restored line feed would stop the pattern's dot.
    return DiagnosticLogEntry{*ts, match.captured(2), match.captured(3), unescape(match.capturedView(4))};
}

} // namespace vostrand
