#include "Vostrand/diagnostics/DiagnosticLogLine.h"

#include "Platform/IsoTimestamp.h"

#include <gtest/gtest.h>

using vostrand::DiagnosticLogEntry;
using vostrand::DiagnosticLogLine;

namespace {

DiagnosticLogEntry entryAt(const char* time, QString level, QString category, QString msg)
{
    return {*vostrand::IsoTimestamp::parse(time), std::move(level), std::move(category), std::move(msg)};
}

} // namespace

TEST(DiagnosticLogLine, FormatsOneLineInTheReadersShape)
{
    const auto entry = entryAt("2026-12-13T03:50:16.123Z", "warn", "scan", "done");
    EXPECT_EQ(DiagnosticLogLine::format(entry), "2026-12-13T03:50:16.123Z [warn] scan: done\n");
}

TEST(DiagnosticLogLine, EscapesControlCharactersSoARecordStaysOneLine)
{
    const struct {
        QString original;
        QString escaped;
    } cases[] = {
        {QStringLiteral("plain ünïcode"), QStringLiteral("plain ünïcode")},
        {QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        {QStringLiteral("cr\r tab\t"), QStringLiteral("cr\\r tab\\t")},
        {QStringLiteral("back\\slash \\n"), QStringLiteral("back\\\\slash \\\\n")},
        {QString(QChar(0x1b)) + QStringLiteral("[31m"), QStringLiteral("\\u001b[31m")},
        {QString(QChar(0)) + QChar(0x7f) + QChar(0x85) + QChar(0x2028) + QChar(0x2029),
         QStringLiteral("\\u0000\\u007f\\u0085\\u2028\\u2029")},
    };
    for (const auto& c : cases) {
        const QString escaped = DiagnosticLogLine::escape(c.original);
        EXPECT_EQ(escaped, c.escaped);
        EXPECT_EQ(DiagnosticLogLine::unescape(escaped), c.original);
    }
}

TEST(DiagnosticLogLine, KeepsUnknownOrCutEscapesAsTheyAre)
{
    for (const QString& text : {QStringLiteral("\\q"), QStringLiteral("end\\"), QStringLiteral("\\u12"),
                               QStringLiteral("\\u12zz")})
        EXPECT_EQ(DiagnosticLogLine::unescape(text), text);
}

TEST(DiagnosticLogLine, ParsesItsOwnLinesBackToTheEntry)
{
    const auto entry = entryAt("2026-01-02T03:04:05.678Z", "error", "crash",
                               QStringLiteral("fatal\n  frame one\n  frame \\two\x01"));
    std::string line = DiagnosticLogLine::format(entry);
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    line.pop_back();
    const auto parsed = DiagnosticLogLine::parse(QString::fromStdString(line));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, entry);
}

TEST(DiagnosticLogLine, RejectsLinesOutsideTheFormat)
{
    for (const QString& line :
         {QString(), QStringLiteral("garbage"), QStringLiteral("2026-01-02T03:04:05.678Z [info] cat: "),
          QStringLiteral("2026-01-02T03:04:05.678Z [in fo] cat: m"), QStringLiteral("yesterday [info] cat: m")})
        EXPECT_FALSE(DiagnosticLogLine::parse(line).has_value()) << line.toStdString();
}
