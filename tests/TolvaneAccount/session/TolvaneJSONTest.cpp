/*
 * Pins the JSON forms of the session types: dates, the session reply, the version policy, the
 * account record with its identifier, and the raw values of the enumerations. Most tests change a
 * known good input in one place and check whether it still decodes; others encode a value and
 * decode it again. A wrong type, a bad date or a missing required key ends in JsonDecodeError,
 * whereas unknown keys are ignored. Optional fields without a value are left out when encoding,
 * not written as null.
 */
#include "TolvaneAccount/session/AuthScheme.h"
#include "TolvaneAccount/session/Rfc3339.h"
#include "TolvaneAccount/session/TasResponse.h"
#include "TolvaneAccount/session/TolvaneAccount.h"
#include "TolvaneAccount/session/TolvaneJSON.h"
#include "TolvaneAccount/session/TolvaneLogLevel.h"
#include "TolvaneAccount/session/TolvaneRedaction.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tolvane;
using namespace std::chrono;
using TimePoint = system_clock::time_point;

namespace {

// Builds the expected instants from calendar fields without going through the parser under test.
TimePoint utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0, int ms = 0)
{
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s) + milliseconds(ms);
}

// Text that doesn't parse gives an empty object and no error, so a slip in a test's JSON shows up
// later as a missing key.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Leaves out the optional keys such as platform, expires_in and refresh_token; tests add them
// where they need them.
QJsonObject validReply()
{
    return object(R"({"ok":true,"tas":"tas_1","expires_at":"2026-01-31T10:00:00.123Z",
        "tolvane_account_id":"ta_x","email":"a@b.c","app_slug":"vostrand"})");
}

// Turns only JsonDecodeError into nullopt. Any other exception passes through and fails the test,
// so a wrong kind of error is not mistaken for a refusal.
std::optional<TasResponse> decodeReply(const QJsonValue& value)
{
    try {
        return TasResponse::fromJson(value);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

TEST(TolvaneJSON, ReadsRfc3339DatesAndNothingElse)
{
    // Seconds and a zone are required, and a fraction has one to nine digits, of which the first
    // three are kept: .123456789 becomes 123 ms. Offsets are taken off to reach UTC, so 12:30 at
    // +02:30 and 05:00 at -05:00 are both 10:00. Days that don't exist, hour 24 and any
    // surrounding white space are refused.
    const struct {
        const char* text;
        std::optional<TimePoint> expected;
    } cases[] {
        {"2026-01-31T10:00:00.123Z", utc(2026, 1, 31, 10, 0, 0, 123)},
        {"2026-01-31T10:00:00Z", utc(2026, 1, 31, 10)},
        {"2026-01-31T10:00:00.5Z", utc(2026, 1, 31, 10, 0, 0, 500)},
        {"2026-01-31T10:00:00.123456789Z", utc(2026, 1, 31, 10, 0, 0, 123)},
        {"2026-01-31T12:30:00+02:30", utc(2026, 1, 31, 10)},
        {"2026-01-31T05:00:00.250-05:00", utc(2026, 1, 31, 10, 0, 0, 250)},
        {"1969-12-31T23:59:59Z", utc(1969, 12, 31, 23, 59, 59)},
        {"2026-01-31", std::nullopt},
        {"2026-01-31T10:00:00", std::nullopt},
        {"2026-01-31T10:00Z", std::nullopt},
        {"2026-01-31 10:00:00Z", std::nullopt},
        {"2026-01-31T10:00:00.Z", std::nullopt},
        {"2026-01-31T10:00:00.1234567890Z", std::nullopt},
        {"2026-01-31T10:00:00+0200", std::nullopt},
        {"2026-02-30T10:00:00Z", std::nullopt},
        {"2026-01-31T24:00:00Z", std::nullopt},
        {"2026-01-31T10:00:00Z\n", std::nullopt},
        {" 2026-01-31T10:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Rfc3339::parse(QString::fromLatin1(c.text)), c.expected);
    }
    // The same kind of text passes by default; here the caller rules out fractions.
    EXPECT_EQ(Rfc3339::parse(u"2026-01-31T10:00:00.1Z", Rfc3339::Fraction::forbidden), std::nullopt);
}

TEST(TolvaneJSON, WritesDatesInUtcWithThreeDigitsAndZ)
{
    EXPECT_EQ(TolvaneJSON::encodeDate(utc(2026, 1, 31, 10)).toString(), u"2026-01-31T10:00:00.000Z");
    EXPECT_EQ(TolvaneJSON::encodeDate(*Rfc3339::parse(u"2026-01-31T12:30:00.5+02:30")).toString(),
              u"2026-01-31T10:00:00.500Z");
    // 1999 microseconds are 1 ms and 999 µs, and the rest is cut off: rounding would give .002.
    EXPECT_EQ(TolvaneJSON::encodeDate(utc(2026, 1, 31) + microseconds(1999)).toString(), u"2026-01-31T00:00:00.001Z");
}

TEST(TolvaneJSON, BadDateNamesTheTextAsReceived)
{
    // Written out instead of EXPECT_THROW because the reason inside the error is checked too;
    // without a throw the next line but one reports the failure.
    try {
        TolvaneJSON::decodeDate(QStringLiteral("2026-01-31"));
        ADD_FAILURE() << "a bare day was read as a date";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.reason(), u"Bad ISO 8601 date: 2026-01-31");
    }
    // The number is 10:00 UTC on that same day in seconds since 1970, yet a date has to be a
    // string.
    EXPECT_THROW(TolvaneJSON::decodeDate(QJsonValue(1769853600)), JsonDecodeError);
}

TEST(TolvaneJSON, SessionReplyDecodesStrictly)
{
    using Edit = std::function<void(QJsonObject&)>;
    // Each edit alters the valid reply in one respect, so a refusal points to that rule. The
    // largest int64 is passed as qint64, since a double would round it up to 2^63, which no longer
    // fits; 1.0e19 lies beyond that as well. The case without expires_at shows that expires_in
    // can't take its place.
    const struct {
        const char* name;
        Edit edit;
        bool decodes;
    } cases[] {
        {"valid", [](QJsonObject&) {}, true},
        {"platform null", [](QJsonObject& o) { o["platform"] = QJsonValue::Null; }, true},
        {"unknown key", [](QJsonObject& o) { o["extra"] = 1; }, true},
        {"expires_in whole", [](QJsonObject& o) { o["expires_in"] = 3600; }, true},
        {"expires_in at int64 max", [](QJsonObject& o) { o["expires_in"] = qint64(9223372036854775807LL); }, true},
        {"expires_in fraction", [](QJsonObject& o) { o["expires_in"] = 3600.5; }, false},
        {"expires_in beyond 64 bits", [](QJsonObject& o) { o["expires_in"] = 1.0e19; }, false},
        {"expires_in string", [](QJsonObject& o) { o["expires_in"] = "3600"; }, false},
        {"expires_in without expires_at",
         [](QJsonObject& o) {
             o.remove("expires_at");
             o["expires_in"] = 3600;
         },
         false},
        {"ok as string", [](QJsonObject& o) { o["ok"] = "true"; }, false},
        {"ok as number", [](QJsonObject& o) { o["ok"] = 1; }, false},
        {"tas null", [](QJsonObject& o) { o["tas"] = QJsonValue::Null; }, false},
        {"email missing", [](QJsonObject& o) { o.remove("email"); }, false},
        {"app_slug missing", [](QJsonObject& o) { o.remove("app_slug"); }, false},
        {"account id number", [](QJsonObject& o) { o["tolvane_account_id"] = 7; }, false},
        {"zone-less date", [](QJsonObject& o) { o["expires_at"] = "2026-01-31T10:00:00"; }, false},
        {"optional date bad", [](QJsonObject& o) { o["app_data_token_expires_at"] = "soon"; }, false},
        {"refresh token number", [](QJsonObject& o) { o["refresh_token"] = 5; }, false},
        {"policy not an object", [](QJsonObject& o) { o["tolvane_lib_version"] = "2.0"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that edits don't add up.
        QJsonObject json = validReply();
        c.edit(json);
        EXPECT_EQ(decodeReply(json).has_value(), c.decodes);
    }
    // Neither a reply wrapped in an array nor a string that contains JSON is unpacked.
    EXPECT_FALSE(decodeReply(QJsonArray {validReply()}));
    EXPECT_FALSE(decodeReply(QJsonValue(QStringLiteral("{}"))));
    EXPECT_THROW(TolvaneJSON::decode<TasResponse>("not json"), JsonDecodeError);
    // A complete value followed by more text is refused too, not read up to the first closing
    // brace.
    EXPECT_THROW(TolvaneJSON::decode<TasResponse>("{} {}"), JsonDecodeError);
}

TEST(TolvaneJSON, SessionReplyKeepsWhatWasSentAndRoundTrips)
{
    QJsonObject json = validReply();
    json["expires_in"] = 60;
    json["refresh_token"] = "r1";
    json["tolvane_lib_version"] = object(R"({"min_version":"9","current_version":"9"})");
    const TasResponse reply = TasResponse::fromJson(json);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.expiresAt, utc(2026, 1, 31, 10, 0, 0, 123));
    EXPECT_EQ(reply.expiresIn, 60);
    EXPECT_EQ(reply.refreshToken, u"r1");
    EXPECT_EQ(reply.platform, std::nullopt);
    // The keys sent above are min_version and current_version, but the policy is written with
    // names like minVersion. They count as unknown keys, which leaves a policy that is present but
    // empty.
    EXPECT_EQ(reply.libVersionPolicy, LibVersionPolicy {});

    const QByteArray encoded = TolvaneJSON::encode(reply);
    EXPECT_FALSE(encoded.contains("platform"));
    EXPECT_TRUE(encoded.contains("\"expires_at\":\"2026-01-31T10:00:00.123Z\""));
    EXPECT_EQ(TolvaneJSON::decode<TasResponse>(encoded), reply);

    LibVersionPolicy policy {QStringLiteral("2.0"), std::nullopt, QStringLiteral("https://x/"), std::nullopt,
                             utc(2026, 3, 1)};
    // QJsonObject keeps its keys sorted, so the text is the same whatever order the encoder
    // inserts them in and can be compared as a whole. The two empty fields don't appear.
    EXPECT_EQ(TolvaneJSON::encode(policy), R"({"expires":"2026-03-01T00:00:00.000Z","minVersion":"2.0","replacement":"https://x/"})");
    EXPECT_EQ(TolvaneJSON::decode<LibVersionPolicy>(TolvaneJSON::encode(policy)), policy);
}

TEST(TolvaneJSON, AccountRecordAndIdentifier)
{
    const TolvaneAccount account {{QStringLiteral("ta_1")}, QStringLiteral("a@b.c"),
                                  QList {TolvaneProvider::apple, TolvaneProvider::emailLink}};
    const QByteArray encoded = TolvaneJSON::encode(account);
    EXPECT_EQ(encoded, R"({"email_primary":"a@b.c","providers":["apple.com","email-link"],"tolvane_account_id":"ta_1"})");
    EXPECT_EQ(TolvaneJSON::decode<TolvaneAccount>(encoded), account);
    // An identifier is a bare JSON string, not an object around one, so the form with a "raw" key
    // below is refused.
    EXPECT_EQ(TolvaneJSON::encode(TolvaneAccountID {QStringLiteral("ta_1")}), "\"ta_1\"");
    EXPECT_EQ(TolvaneJSON::decode<TolvaneAccountID>("\"ta_1\""), TolvaneAccountID {QStringLiteral("ta_1")});
    EXPECT_THROW(TolvaneJSON::decode<TolvaneAccountID>(R"({"raw":"ta_1"})"), JsonDecodeError);

    // A null list reads as no list, which is not the same as a list with nothing in it; the
    // distinction has to survive decoding.
    const auto noList = TolvaneJSON::decode<TolvaneAccount>(R"({"tolvane_account_id":"x","email_primary":"e","providers":null})");
    const auto emptyList = TolvaneJSON::decode<TolvaneAccount>(R"({"tolvane_account_id":"x","email_primary":"e","providers":[]})");
    EXPECT_EQ(noList.providers, std::nullopt);
    EXPECT_NE(noList, emptyList);
    EXPECT_FALSE(TolvaneJSON::encode(noList).contains("providers"));
    // One unknown provider spoils the whole record and isn't skipped; "Google.com" differs from a
    // known one in a single capital.
    EXPECT_THROW(TolvaneJSON::decode<TolvaneAccount>(
                     R"({"tolvane_account_id":"x","email_primary":"e","providers":["google.com","Google.com"]})"),
                 JsonDecodeError);
    EXPECT_THROW(TolvaneJSON::decode<TolvaneAccount>(R"({"tolvane_account_id":"x","email_primary":"e","providers":[1]})"),
                 JsonDecodeError);
}

TEST(TolvaneJSON, WellFormedAccountIdentifiers)
{
    // The form is ta_ and a lower-case UUID whose third group starts with 7; a fourth group
    // starting with 8 or b passes, one starting with c doesn't. The case ending in a line break
    // matters because a pattern closed with $ would also match just before it.
    const struct {
        const char* raw;
        bool wellFormed;
    } cases[] {
        {"ta_01890a5d-ac96-774b-bcce-b302099a8057", true},
        {"ta_01890a5d-ac96-774b-8cce-b302099a8057", true},
        {"ta_01890A5D-AC96-774B-BCCE-B302099A8057", false},
        {"ta_01890a5d-ac96-474b-bcce-b302099a8057", false},
        {"ta_01890a5d-ac96-774b-ccce-b302099a8057", false},
        {"01890a5d-ac96-774b-bcce-b302099a8057", false},
        {"xta_01890a5d-ac96-774b-bcce-b302099a8057", false},
        {"ta_01890a5d-ac96-774b-bcce-b302099a8057 ", false},
        {"ta_01890a5d-ac96-774b-bcce-b302099a8057\n", false},
        {"ta_01890a5dac96774bbcceb302099a8057", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(TolvaneAccountID {QString::fromLatin1(c.raw)}.isWellFormed(), c.wellFormed);
    }
}

TEST(TolvaneJSON, RawValuesOfTheEnumerations)
{
    // The argument serves only to pick the type E, and its value is ignored. Each raw value is
    // also turned back, so no two cases can share a text, and the returned list pins the order in
    // which allCases() yields them.
    auto all = []<class E>(E) {
        QStringList values;
        for (const E value : platform::allCases<E>()) {
            values.append(platform::rawValue(value));
            EXPECT_EQ(platform::fromRawValue<E>(platform::rawValue(value)), value);
        }
        return values;
    };
    EXPECT_EQ(all(TolvaneProvider {}),
              (QStringList {"password", "email-link", "google.com", "apple.com", "passkey"}));
    EXPECT_EQ(all(AuthScheme {}), (QStringList {"aswas", "loopback", "systemBrowser"}));
    EXPECT_EQ(all(TolvaneLogLevel {}), (QStringList {"debug", "info", "warning", "error"}));
    EXPECT_EQ(all(TolvaneRedaction::Classification {}),
              (QStringList {"transport", "server", "auth", "decode", "cancelled", "timeout", "clientKilled",
                            "requiresUpgrade"}));
    // Near misses in capitals or length, and the empty text. Each is tried on all three
    // enumerations, so a text added here must be a raw value of none of them.
    for (const char16_t* text : {u"SystemBrowser", u"Warning", u"warn", u"Google.com", u"google", u""}) {
        EXPECT_EQ(platform::fromRawValue<AuthScheme>(text), std::nullopt);
        EXPECT_EQ(platform::fromRawValue<TolvaneLogLevel>(text), std::nullopt);
        EXPECT_EQ(platform::fromRawValue<TolvaneProvider>(text), std::nullopt);
    }
}
