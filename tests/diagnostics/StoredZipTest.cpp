/*
 * Checks StoredZip from both sides: its bytes are read back field by field at fixed offsets, and
 * outside readers then open a written archive. The CRC is compared with known values and with zlib
 * first, because the header test uses StoredZip's own CRC as its expected value. Other tests
 * follow the offsets that tie the end record, the central directory and the local headers
 * together, and probe the 16-bit limits on name length and entry count. An archive that cannot be
 * written comes back empty, with a reason if the caller passed a string for it.
 */
#include "Vostrand/diagnostics/StoredZip.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <zlib.h>

using vostrand::StoredZip;

namespace {

// Reads through a pointer with no bounds check, so a test must know the archive is long enough
// before it uses an offset. The offsets need no alignment.
quint16 le16(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }
quint32 le32(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }

} // namespace

TEST(StoredZip, Crc32MatchesTheCheckValuesAndZlib)
{
    EXPECT_EQ(StoredZip::crc32(""), 0u);
    EXPECT_EQ(StoredZip::crc32("123456789"), 0xCBF43926u);
    // The fixed seed gives the same bytes on each run, so a mismatch can be repeated.
    QRandomGenerator random(7);
    for (int size : {1, 3, 255, 4096, 65537}) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = static_cast<char>(random.bounded(256));
        // zlib's function continues a running checksum; passing 0 starts a new one.
        const auto expected = static_cast<quint32>(
            ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
        EXPECT_EQ(StoredZip::crc32(data), expected) << size;
    }
}

TEST(StoredZip, OneEntryIsItsDataPlus128BytesWithEveryHeaderField)
{
    const QByteArray json = R"({"schema_version":1})";
    const auto zip = StoredZip::write({{QStringLiteral("diagnostic.json"), json}});
    ASSERT_TRUE(zip);
    // 128 is 30 + 15 for the local header and name, 46 + 15 for the central record and name, and
    // 22 for the end record. With 20 bytes of JSON the archive is 148 bytes. The assertion stops
    // the test before a short archive is read out of bounds.
    ASSERT_EQ(zip->size(), json.size() + 128);
    const quint32 crc = StoredZip::crc32(json);

    // Local header, name, data.
    EXPECT_EQ(le32(*zip, 0), 0x04034B50u);
    EXPECT_EQ(le16(*zip, 4), 20);
    EXPECT_EQ(le16(*zip, 6), 0);
    // Method 0 means stored, which is why the compressed and uncompressed sizes below are both the
    // JSON's size.
    EXPECT_EQ(le16(*zip, 8), 0);
    EXPECT_EQ(le16(*zip, 10), 0);
    // A DOS date packs years since 1980, month and day as 7, 4 and 5 bits: 0x0021 is month 1, day
    // 1 of 1980. With the zero time before it, equal input carries an equal timestamp.
    EXPECT_EQ(le16(*zip, 12), 0x0021);
    EXPECT_EQ(le32(*zip, 14), crc);
    EXPECT_EQ(le32(*zip, 18), static_cast<quint32>(json.size()));
    EXPECT_EQ(le32(*zip, 22), static_cast<quint32>(json.size()));
    EXPECT_EQ(le16(*zip, 26), 15);
    EXPECT_EQ(le16(*zip, 28), 0);
    EXPECT_EQ(zip->mid(30, 15), "diagnostic.json");
    EXPECT_EQ(zip->mid(45, json.size()), json);

    // Central directory record, then the end record.
    const qsizetype central = 45 + json.size();
    EXPECT_EQ(le32(*zip, central), 0x02014B50u);
    EXPECT_EQ(le16(*zip, central + 4), 20);
    EXPECT_EQ(le32(*zip, central + 16), crc);
    EXPECT_EQ(le32(*zip, central + 42), 0u);
    EXPECT_EQ(zip->mid(central + 46, 15), "diagnostic.json");
    // The record is 46 fixed bytes plus the 15-byte name, so the end record starts at 65 + 61 =
    // 126 for this JSON.
    const qsizetype end = central + 61;
    EXPECT_EQ(le32(*zip, end), 0x06054B50u);
    EXPECT_EQ(le16(*zip, end + 8), 1);
    EXPECT_EQ(le16(*zip, end + 10), 1);
    EXPECT_EQ(le32(*zip, end + 12), 61u);
    EXPECT_EQ(le32(*zip, end + 16), static_cast<quint32>(central));
    EXPECT_EQ(le16(*zip, end + 20), 0);
}

TEST(StoredZip, SeveralEntriesPointAtTheirOwnLocalHeaders)
{
    const std::vector<StoredZip::Entry> entries{
        {QStringLiteral("a.txt"), "alpha"}, {QStringLiteral("b/é.txt"), ""}, {QStringLiteral("c"), "gamma!"}};
    const auto zip = StoredZip::write(entries);
    ASSERT_TRUE(zip);
    // The end record is 22 bytes when it has no archive comment, so it can be found by counting
    // back from the end.
    const qsizetype end = zip->size() - 22;
    ASSERT_EQ(le16(*zip, end + 10), 3);
    qsizetype record = le32(*zip, end + 16);
    qsizetype expectedOffset = 0;
    for (const StoredZip::Entry& entry : entries) {
        // Header lengths count UTF-8 bytes, not characters: "b/é.txt" has 7 characters but takes 8
        // bytes.
        const QByteArray name = entry.name.toUtf8();
        ASSERT_EQ(le32(*zip, record), 0x02014B50u);
        EXPECT_EQ(le32(*zip, record + 42), static_cast<quint32>(expectedOffset)) << entry.name.toStdString();
        EXPECT_EQ(le32(*zip, expectedOffset), 0x04034B50u);
        EXPECT_EQ(zip->mid(expectedOffset + 30, name.size()), name);
        EXPECT_EQ(zip->mid(expectedOffset + 30 + name.size(), entry.data.size()), entry.data);
        // The local headers land at 0, 40 and 78: 30 + 5 + 5 for the first entry, then 30 + 8 + 0
        // for the empty one.
        expectedOffset += 30 + name.size() + entry.data.size();
        record += 46 + name.size();
    }
    // Walking all the records must end exactly at the end record, so no stray bytes lie between
    // them.
    EXPECT_EQ(record, end);
}

TEST(StoredZip, RefusesWhatTheFormatCannotHoldWithoutWritingAnything)
{
    QString reason;
    // The name length is a 16-bit field, so 65536 is the first length that does not fit.
    EXPECT_FALSE(StoredZip::write({{QString(65536, u'n'), "x"}}, &reason));
    EXPECT_FALSE(reason.isEmpty());

    reason.clear();
    std::vector<StoredZip::Entry> many(65536, StoredZip::Entry{QStringLiteral("e"), {}});
    EXPECT_FALSE(StoredZip::write(many, &reason));
    EXPECT_FALSE(reason.isEmpty());

    // 65535 entries still fit the 16-bit count. They all share one name, so this also shows that
    // duplicate names are accepted.
    many.pop_back();
    EXPECT_TRUE(StoredZip::write(many));
    EXPECT_TRUE(StoredZip::write({{QString(65535, u'n'), "x"}}));
}

TEST(StoredZip, StandardReadersOpenTheArchive)
{
    testsupport::TempTree tree;
    const QByteArray json = R"({"logs":[],"schema_version":1})";
    const auto zip = StoredZip::write({{QStringLiteral("diagnostic.json"), json}});
    ASSERT_TRUE(zip);
    const QString path = QString::fromStdString(tree.path("report.zip"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(*zip);
    // Closing flushes the buffered bytes, which the other processes need to find on disk.
    file.close();

    QProcess python;
    // testzip() reads each entry and checks its CRC, and "i, =" fails unless there is exactly one
    // entry. The printed 0 is the stored method.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "i, = z.infolist()\n"
                                 "print(i.filename, i.date_time, i.compress_type, z.read(i).decode())\n"),
                  path});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed(),
              "diagnostic.json (1980, 1, 1, 0, 0, 0) 0 " + json);

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    ASSERT_TRUE(unzip.waitForFinished(30000)) << "unzip is installed by scripts/install-deps";
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
}
