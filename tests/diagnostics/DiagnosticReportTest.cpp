/*
 * Checks how a diagnostic report is put together: its upload metadata, the merged log and the ZIP
 * archive around them. The fixture holds one Sources value with a fixed time, a ring of entries
 * and two log file paths in a temporary folder; tests fill in what they need and call static
 * functions of DiagnosticReport. Cuts to the metadata are reported through a warn callback that
 * collects into a list, so the size tests compare the warnings as well as the JSON.
 */
#include "Vostrand/diagnostics/DiagnosticLogLine.h"
#include "Platform/IsoTimestamp.h"
#include "Vostrand/diagnostics/DiagnosticReport.h"
#include "Vostrand/diagnostics/StoredZip.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace vostrand;
using namespace std::chrono_literals;

namespace {

std::chrono::system_clock::time_point at(const char* iso)
{
    return *IsoTimestamp::parse(iso);
}

// The category is fixed to "scan", so two entries with the same time, level and text are equal in
// every field, which the duplicate checks depend on.
DiagnosticLogEntry entry(const char* iso, const char* msg, const char* level = "info")
{
    return {at(iso), QString::fromUtf8(level), QStringLiteral("scan"), QString::fromUtf8(msg)};
}

// Tests join these strings without a separator, so each must end its own line for mergedLog to
// read it back.
std::string line(const DiagnosticLogEntry& e)
{
    return DiagnosticLogLine::format(e);
}

QStringList messages(const QJsonArray& logs)
{
    QStringList out;
    for (const QJsonValue& v : logs)
        out << v.toObject().value(QStringLiteral("msg")).toString();
    return out;
}

QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// An object whose compact JSON is exactly `size` bytes.
QJsonObject objectOfSize(qsizetype size)
{
    // The empty object {"k":""} takes 8 bytes and an x needs no escaping, so each one adds exactly
    // one byte: size 8192 gives 8184 of them. The size must be at least this overhead.
    const qsizetype overhead = compact(QJsonObject{{QStringLiteral("k"), QString()}}).size();
    return QJsonObject{{QStringLiteral("k"), QString(size - overhead, u'x')}};
}

struct ReportFixture : ::testing::Test {
    testsupport::TempTree tree;
    DiagnosticReport::Sources sources;
    QStringList warnings;
    DiagnosticReport::Warn warn = [this](const QString& w) { warnings << w; };

    ReportFixture()
    {
        sources.version = QStringLiteral("2.1.6");
        sources.osVersion = QStringLiteral("Linux 6.1.0");
        sources.now = at("2026-12-14T10:00:00.000Z");
        sources.rotatedLogPath = QString::fromStdString(tree.path("vostrand.log.1"));
        sources.currentLogPath = QString::fromStdString(tree.path("vostrand.log"));
    }
};

} // namespace

TEST_F(ReportFixture, MetadataCarriesTheFixedKeysAndCutsLongVersions)
{
    sources.version = QString(70, u'7');
    sources.osVersion = QString(200, u'L');
    const QJsonObject m = DiagnosticReport::uploadMetadata(sources, warn);
    EXPECT_EQ(m.value("kind").toString(), "manual");
    EXPECT_TRUE(m.value("session_id").isNull());
    EXPECT_EQ(m.value("client_kind").toString(), "vostrand-linux");
    EXPECT_EQ(m.value("client_version").toString(), QString(64, u'7'));
    EXPECT_TRUE(m.contains("client_build"));
    EXPECT_TRUE(m.value("client_build").isNull());
    EXPECT_EQ(m.value("os_version").toString(), QString(128, u'L'));
    EXPECT_TRUE(m.value("terminate_reason").isNull());
    EXPECT_TRUE(m.value("codec").isNull());
    EXPECT_EQ(m.value("extra").toObject(), QJsonObject()); // no scan recorded yet
    EXPECT_EQ(m.size(), 9);
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(ReportFixture, ExtraHoldsOnlyTheStatisticsThatHaveValues)
{
    sources.stats.lastCompletedAt = at("2026-12-14T09:59:58.250Z");
    sources.stats.lastDriveCount = 1;
    sources.stats.lastFailed = true;
    const QJsonObject extra = DiagnosticReport::extra(sources.stats);
    EXPECT_EQ(extra, (QJsonObject{{"last_scan_completed_at", "2026-12-14T09:59:58.250Z"},
                                  {"last_scan_drive_count", 1},
                                  {"last_scan_failed", true}}));
}

TEST_F(ReportFixture, SizeRulesAtTheirEdges)
{
    const QJsonObject base{{QStringLiteral("kind"), QStringLiteral("manual")}};
    EXPECT_EQ(DiagnosticReport::withExtra(base, objectOfSize(8192), warn).value("extra").toObject(),
              objectOfSize(8192));
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_EQ(DiagnosticReport::withExtra(base, objectOfSize(8193), warn).value("extra").toObject(), QJsonObject());
    EXPECT_EQ(warnings, QStringList{"extra exceeded 8 KB; omitting extra keys"});

    warnings.clear();
    const QJsonObject fits = objectOfSize(16384);
    EXPECT_EQ(DiagnosticReport::fittedMetadata(fits, warn), fits);
    EXPECT_TRUE(warnings.isEmpty());
    // Inserting "extra":{} with its comma adds 11 bytes, one less than the 12 of {"extra":{}}
    // standing alone. The object is therefore built at 16385 - 12 + 1 = 16374 bytes and reaches
    // 16385, one past the limit.
    QJsonObject tooBig = objectOfSize(16385 - compact({{"extra", QJsonObject()}}).size() + 1);
    tooBig.insert(QStringLiteral("extra"), QJsonObject());
    ASSERT_EQ(compact(tooBig).size(), 16385);
    EXPECT_FALSE(DiagnosticReport::fittedMetadata(tooBig, warn).contains("extra"));
    EXPECT_EQ(warnings, QStringList{"metadata exceeded 16 KB (16385 bytes); dropping extra to fit"});
}

TEST_F(ReportFixture, MergedLogKeepsTheRingAndAddsFileLinesSeenOnce)
{
    const auto written = entry("2026-12-14T09:00:02.000Z", "written to both\nsecond line");
    // Two identical entries in the ring are separate events and must both survive; duplicates are
    // dropped only for lines that come from the files.
    sources.ring = {written, entry("2026-12-14T09:00:03.000Z", "twin"), entry("2026-12-14T09:00:03.000Z", "twin")};
    tree.file("vostrand.log.1", line(entry("2026-12-14T09:00:01.000Z", "rotated")) +
                                    line(entry("2026-12-14T09:00:04.000Z", "repeated")));
    // The current file repeats one entry from the ring and one from the rotated file, then adds
    // lines that must be refused: one without fields, one whose category has a space, and a last
    // one with no end. The indented line is valid in spite of its leading spaces, and its time
    // puts it first in the result.
    tree.file("vostrand.log", line(written) + line(entry("2026-12-14T09:00:04.000Z", "repeated")) +
                                  "no brackets here\n2026-12-14T09:00:05.000Z [info] two words: msg\n" +
                                  "   " + line(entry("2026-12-14T09:00:00.500Z", "indented")) +
                                  "2026-12-14T09:00:06.000Z [inf"); // a half-written last line

    const QJsonArray logs = DiagnosticReport::mergedLog(sources);
    EXPECT_EQ(messages(logs), (QStringList{"indented", "rotated", "written to both\nsecond line", "twin", "twin",
                                           "repeated"}));
    EXPECT_EQ(logs.first().toObject(), (QJsonObject{{"ts", "2026-12-14T09:00:00.500Z"},
                                                    {"level", "info"},
                                                    {"category", "scan"},
                                                    {"msg", "indented"}}));
}

TEST_F(ReportFixture, MergedLogSkipsFilesThatAreNotUtf8AndKeepsTheNewest500)
{
    // The good line is stamped 09:00:01, later than the last ring entry at 08:13:19. Had the file
    // been read in part, "fine" would be the last message instead of 799, so that check also shows
    // that a bad byte sequence rejects the whole file.
    tree.file("vostrand.log.1", line(entry("2026-12-14T09:00:01.000Z", "fine")) + "\xff\xfe broken\n");
    for (int i = 0; i < 800; ++i) {
        const auto ts = at("2026-12-14T08:00:00.000Z") + std::chrono::seconds(i);
        sources.ring.push_back({ts, QStringLiteral("info"), QStringLiteral("scan"), QString::number(i)});
    }
    const QJsonArray logs = DiagnosticReport::mergedLog(sources);
    ASSERT_EQ(logs.size(), 500);
    EXPECT_EQ(messages(logs).first(), "300");
    EXPECT_EQ(messages(logs).last(), "799");
}

TEST_F(ReportFixture, LongMessagesAreCutWithAMarkerOnACharacterBoundary)
{
    const QString longText = QString(9000, QChar(0x00e9)); // two bytes each
    // The marker takes 9 bytes in UTF-8, which leaves 8183 of 8192 for the text. That is an odd
    // number, so a cut by bytes alone would fall inside a two-byte character.
    const QString cut = DiagnosticReport::capMessage(longText);
    EXPECT_LE(cut.toUtf8().size(), DiagnosticReport::maxMessageBytes);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("… [cut]")));
    EXPECT_TRUE(cut.startsWith(QString(100, QChar(0x00e9))));
    const QString exact(8192, u'a');
    EXPECT_EQ(DiagnosticReport::capMessage(exact), exact);
    EXPECT_NE(DiagnosticReport::capMessage(exact + u'a'), exact + u'a');
}

TEST_F(ReportFixture, ArchiveDropsTheOldestEntriesUntilItFits)
{
    // 500 entries of 8 KiB of control characters: each escapes to six bytes in JSON, far past 5 MiB.
    for (int i = 0; i < 500; ++i) {
        const auto ts = at("2026-12-14T08:00:00.000Z") + std::chrono::seconds(i);
        sources.ring.push_back({ts, QStringLiteral("warn"), QStringLiteral("scan"), QString(8000, QChar(1))});
    }
    const auto zip = DiagnosticReport::archive(sources);
    ASSERT_TRUE(zip);
    EXPECT_LE(zip->size(), DiagnosticReport::maxArchiveBytes);
    // The lower bound catches an archive that drops far more entries than it has to.
    EXPECT_GT(zip->size(), DiagnosticReport::maxArchiveBytes / 2);
    // The archive holds one uncompressed entry, so the JSON can be sliced out by offset. A local
    // header of 30 bytes and a 15-byte file name come first, 45 in all; the central directory
    // record (46 + 15) and the end record (22) follow, and 45 + 61 + 22 = 128. A longer entry name
    // would change both numbers.
    const QJsonObject content = QJsonDocument::fromJson(zip->mid(45, zip->size() - 128)).object();
    const QJsonArray logs = content.value("logs").toArray();
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_LT(logs.size(), 500);
    EXPECT_EQ(logs.last().toObject().value("ts").toString(), "2026-12-14T08:08:19.000Z"); // the newest stays
    EXPECT_EQ(content.value("schema_version").toInt(), 1);
    EXPECT_EQ(content.value("captured_at").toString(), "2026-12-14T10:00:00.000Z");
    EXPECT_EQ(content.value("stats").toObject().value("app").toObject(),
              (QJsonObject{{"version", "2.1.6"}, {"platform", "vostrand-linux"}, {"session_id", QJsonValue()}}));
}
