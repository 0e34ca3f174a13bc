/*
 * Posts diagnostic reports to the identity service through the fixture and checks the status, the
 * sentence in a refusal and the rows stored; the checksum, archive and form readers are also
 * called directly. storedZip() builds an archive byte by byte, body() wraps it into a form and
 * upload() sends it. The archive with the endlessly repeated entry is read in a child process,
 * because its memory cap would otherwise bind the tests that follow.
 */
#include "IdentityFixture.h"

#include "ReferenceService/MultipartForm.h"
#include "ReferenceService/StoredZip.h"

#include <QJsonArray>
#include <QFile>
#include <QtEndian>

#include <cstdlib>
#include <sys/resource.h>

namespace {

using namespace identitytest;

void put16(QByteArray& out, quint16 v)
{
    // ZIP numbers are little-endian whatever the host's byte order, so the value is converted
    // before its bytes are appended.
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// The uploader's archive: one stored entry, no extras, dated 1980-01-01; its directory names it `records` times.
QByteArray storedZip(const QByteArray& name, const QByteArray& data, quint32 crc, quint16 records = 1)
{
    QByteArray local, central;
    put32(local, 0x04034B50);
    // Version needed, flags, method 0 for stored, time and date. In the date 0x21, the low five
    // bits give day 1, the next four month 1, and the year bits are 0, counted from 1980.
    for (quint16 v : {20, 0, 0, 0, 0x21})
        put16(local, v);
    put32(local, crc);
    // Packed and unpacked size are the same number, since the data is stored as it is.
    put32(local, data.size());
    put32(local, data.size());
    put16(local, name.size());
    put16(local, 0);
    local += name + data;
    put32(central, 0x02014B50);
    for (quint16 v : {20, 20, 0, 0, 0, 0x21})
        put16(central, v);
    put32(central, crc);
    put32(central, data.size());
    put32(central, data.size());
    put16(central, name.size());
    // Extra length, comment length, disk number and internal attributes. The two 32-bit zeros
    // after them are the external attributes and the local entry's offset, so every repeated
    // record points at the one entry at the start.
    for (int i = 0; i < 4; ++i)
        put16(central, 0);
    put32(central, 0);
    put32(central, 0);
    central += name;
    central = central.repeated(records);
    QByteArray out = local + central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // The count goes in twice, for this disk and for the whole archive. It matches the repeated
    // records, which leaves the repetition itself as the thing to refuse.
    put16(out, records);
    put16(out, records);
    put32(out, central.size());
    put32(out, local.size());
    put16(out, 0);
    return out;
}

class DiagnosticsTest : public IdentityFixture {
protected:
    // Keys without a value are sent as null and not left out: a null client_build is accepted, a
    // missing one is refused.
    static QJsonObject metadata()
    {
        return {{"kind", "manual"},         {"session_id", QJsonValue::Null}, {"client_kind", "vostrand-linux"},
                {"client_version", "2.1.6"}, {"client_build", QJsonValue::Null}, {"os_version", "Linux 6.1.0"},
                {"terminate_reason", QJsonValue::Null}, {"codec", QJsonValue::Null}, {"extra", QJsonObject{}}};
    }
    static QByteArray report()
    {
        const QJsonObject content{
            {"schema_version", 1},
            {"captured_at", "2026-01-01T00:00:00.000Z"},
            {"logs", QJsonArray{QJsonObject{{"ts", "2026-01-01T00:00:00.000Z"}, {"level", "info"}, {"category", "app"}, {"msg", "hi"}}}},
            {"stats", QJsonObject{{"app", QJsonObject{{"version", "2.1.6"}}}, {"extra", QJsonObject{}}}}};
        return QJsonDocument(content).toJson(QJsonDocument::Compact);
    }
    static QByteArray body(const QJsonObject& meta, const QByteArray& zip)
    {
        // The closing delimiter and the line break before it are nine bytes, exactly what the
        // unterminated case chops off.
        return "--B\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
               + QJsonDocument(meta).toJson(QJsonDocument::Compact)
               + "\r\n--B\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"vostrand-linux-1.zip\"\r\n"
                 "Content-Type: application/zip\r\n\r\n"
               + zip + "\r\n--B--\r\n";
    }
    // With the bound key's proof; a session without a key sends none.
    identity::ServiceResponse upload(const QJsonObject& session, const QByteArray& content, bool bound = false)
    {
        identity::HeaderList headers = bearer(session) + identity::HeaderList{{"Content-Type", "multipart/form-data; boundary=B"}};
        // The proof is tied to the access token as well as to the method and path, so it is made
        // from this session's tas.
        if (bound)
            headers += proofFor("POST", "/diagnostics", session.value("tas").toString().toLatin1());
        return call("POST", "/diagnostics", headers, content).value();
    }
};

TEST_F(DiagnosticsTest, CrcOfTheStandardCheckValue)
{
    EXPECT_EQ(identity::crc32(""), 0u);
    EXPECT_EQ(identity::crc32("123456789"), 0xCBF43926u);
}

TEST_F(DiagnosticsTest, AReportFromASignedInUserGetsAShortCode)
{
    const QJsonObject session = signIn(true);
    const QByteArray json = report();
    const auto answer = upload(session, body(metadata(), storedZip("diagnostic.json", json, identity::crc32(json))), true);
    ASSERT_EQ(answer.status, 201) << answer.body.toStdString();
    // The class name is needed because the local variable json hides the fixture's function of
    // that name.
    EXPECT_TRUE(IdentityFixture::json(answer).value("short_code").toString().contains(QRegularExpression("^[A-Z2-9]{4}-[A-Z2-9]{4}$")));
    EXPECT_EQ(store->scalar("SELECT count(*) FROM diagnostic_reports").toInt(), 1);
}

TEST_F(DiagnosticsTest, RefusalsCarryASentenceForTheUser)
{
    const QJsonObject session = signIn(false);
    const QByteArray json = report();
    const QByteArray good = storedZip("diagnostic.json", json, identity::crc32(json));
    QJsonObject noBuild = metadata();
    noBuild.remove("client_build");
    struct Case {
        const char* name;
        QByteArray content;
        int status;
        const char* mentions;
    };
    const Case cases[] = {
        {"bad checksum", body(metadata(), storedZip("diagnostic.json", json, 1234)), 400, "checksum"},
        {"other file", body(metadata(), storedZip("other.json", json, identity::crc32(json))), 400, "diagnostic.json"},
        {"not a zip", body(metadata(), "PK garbage"), 400, "ZIP"},
        {"missing key", body(noBuild, good), 400, "client_build"},
        {"one part", "--B\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n{}\r\n--B--\r\n", 400, "metadata part"},
        {"unterminated", body(metadata(), good).chopped(9), 400, "metadata part"},
    };
    for (const Case& c : cases) {
        const auto answer = upload(session, c.content);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_TRUE(errorOf(answer).contains(QLatin1String(c.mentions))) << c.name << ": " << errorOf(answer).toStdString();
    }
    const auto anonymous = call("POST", "/diagnostics", {{"Content-Type", "multipart/form-data; boundary=B"}}, body(metadata(), good));
    EXPECT_EQ(anonymous->status, 401);
    EXPECT_TRUE(errorOf(*anonymous).contains("Sign in"));
    // Counted after all the refusals, so a row left by any one of them would show.
    EXPECT_EQ(store->scalar("SELECT count(*) FROM diagnostic_reports").toInt(), 0);
}

// The process's data memory in bytes, or -1 when it cannot be read. A line such as "VmData: 2048
// kB" loses its seven-character label, is trimmed and split at the space, and 2048 times 1024
// gives 2097152.
qint64 heapInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmData:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// In a child process: caps the heap at 256 MB more than it holds, reads the archive, and exits 0 when it was refused
// for naming an entry more than once.
[[noreturn]] void readCappedAndExit(const QByteArray& archive)
{
    // Measured first because the limit also covers what the process already holds; a plain 256 MB
    // could lie below that. A measurement of -1 ends the child before the cap computed from it is
    // applied.
    const qint64 inUse = heapInUse();
    const rlim_t cap = static_cast<rlim_t>(inUse + 256 * 1024 * 1024);
    const rlimit limit {cap, cap};
    if (inUse < 0 || ::setrlimit(RLIMIT_DATA, &limit) != 0)
        std::_Exit(3);
    QString error;
    // A limit far above the archive's entries: only holding each entry once keeps the memory bounded.
    const auto entries = identity::readStoredZip(archive, qint64(16) << 30, &error);
    // _Exit leaves out the exit handlers and static destructors inherited from the test program.
    // Code 3 means the cap could not be set, 1 that the reader accepted the archive or refused it
    // for another reason.
    std::_Exit(!entries && error.contains(QLatin1String("more than once")) ? 0 : 1);
}

// A directory that names one entry over and over must be refused before it costs a copy per record: 65535 copies
// of 64 KB would need 4 GB.
TEST(StoredZipReader, ADirectoryRepeatingOneEntryIsRefusedInBoundedMemory)
{
    const QByteArray data(64 * 1024, 'x');
    const QByteArray bomb = storedZip("diagnostic.json", data, identity::crc32(data), 65535);
    // A directory record is 46 bytes plus the 15 of the name, so 65535 of them take 3997635 bytes;
    // with the single 64 KB entry the archive comes to about 4 MB.
    ASSERT_LT(bomb.size(), 5 * 1024 * 1024);
    EXPECT_EXIT(readCappedAndExit(bomb), ::testing::ExitedWithCode(0), "");
}

TEST(StoredZipReader, EachEntryIsHeldOnceAndTheTotalIsBounded)
{
    const QByteArray json = "{}";
    const QByteArray one = storedZip("diagnostic.json", json, identity::crc32(json));
    QString error;
    const auto read = identity::readStoredZip(one, 1024, &error);
    ASSERT_TRUE(read) << error.toStdString();
    ASSERT_EQ(read->size(), 1);
    EXPECT_EQ(read->first().data, json);

    // Two entries of 2 bytes are far below the limit of 1024, so size cannot be the reason for
    // this refusal.
    EXPECT_FALSE(identity::readStoredZip(storedZip("diagnostic.json", json, identity::crc32(json), 2), 1024, &error));
    EXPECT_TRUE(error.contains(QLatin1String("more than once"))) << error.toStdString();

    // The checksum is right and the entry appears once, which leaves its 2048 bytes against the
    // limit of 1024.
    const QByteArray big(2048, 'y');
    EXPECT_FALSE(identity::readStoredZip(storedZip("diagnostic.json", big, identity::crc32(big)), 1024, &error));
    EXPECT_TRUE(error.contains(QLatin1String("larger"))) << error.toStdString();
}

TEST(MultipartForm, ReadsQuotedBoundariesAndRefusesOtherTypes)
{
    EXPECT_EQ(identity::multipartBoundary("multipart/form-data; boundary=\"Boundary-X\""), QByteArray("Boundary-X"));
    EXPECT_FALSE(identity::multipartBoundary("application/json"));
    // The part has no blank line to end its headers, so there is no content to find.
    EXPECT_FALSE(identity::parseMultipart("--B\r\nno headers end", "B"));
}

} // namespace
