#include "Vostrand/diagnostics/DiagnosticLogEntry.h"

#include "Platform/IsoTimestamp.h"

#include <gtest/gtest.h>

using vostrand::DiagnosticLogEntry;

TEST(DiagnosticLogEntry, EncodesKeysInOrderAndDecodesBack)
{
    const DiagnosticLogEntry entry{*vostrand::IsoTimestamp::parse("2026-12-13T03:50:16.123Z"), QStringLiteral("warn"),
                                   QStringLiteral("scan"), QStringLiteral("say \"hi\"\n")};
    const QByteArray json = entry.toJson();
    EXPECT_EQ(json, R"({"ts":"2026-12-13T03:50:16.123Z","level":"warn","category":"scan","msg":"say \"hi\"\n"})");
    EXPECT_EQ(DiagnosticLogEntry::fromJson(json), entry);
}

TEST(DiagnosticLogEntry, RejectsIncompleteOrMistypedJson)
{
    for (const char* json : {"", "[]", R"({"ts":"2026-12-13T03:50:16.123Z","level":"warn","category":"scan"})",
                             R"({"ts":"soon","level":"warn","category":"scan","msg":"m"})",
                             R"({"ts":"2026-12-13T03:50:16.123Z","level":2,"category":"scan","msg":"m"})"})
        EXPECT_FALSE(DiagnosticLogEntry::fromJson(json).has_value()) << json;
}
