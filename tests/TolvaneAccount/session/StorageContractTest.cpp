/*
 * Holds the in-memory and the keyring storage to one contract, then checks details that belong to
 * one side only. The parameterized tests reach storages through the fixture, which derives a slug
 * per test, records what was written and deletes it afterwards. Two plain tests follow: one looks
 * at the keyring from outside with secret-tool, the other checks which JSON a StoredSession
 * accepts and writes. The sample from session() is shared by the round trip and the JSON test, so
 * its values must match the JSON text there.
 */
#include "SecretServiceTestSlug.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/StoredSession.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tolvane;

namespace {

struct StorageKind {
    const char* name;
    bool needsSecretService;
    // Makes a storage for a slug; instances for one slug share their items.
    std::function<std::shared_ptr<TolvaneAccountDataStorage>(const QString& slug)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StorageKind. Without it, failures would print the raw bytes of the parameter.
void PrintTo(const StorageKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class StorageContract : public ::testing::TestWithParam<StorageKind> {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs. It then finds
        // m_written empty and leaves the keyring alone.
        if (GetParam().needsSecretService && !secretServiceAvailable())
            GTEST_SKIP() << "needs the session bus and keyring of scripts/test";
        // The slashes of parameterized names become dashes, as in
        // "test-Storages-StorageContract-UnwrittenKeysReadAsNothingAndDeleteQuietly-InMemory-"
        // followed by the process id.
        m_slug = secretServiceTestSlug();
    }
    void TearDown() override
    {
        // A key written twice is listed twice, so this relies on deleting an absent item being
        // quiet, which the first contract test checks.
        for (const auto& [slug, key] : m_written)
            make(slug)->deleteData(key);
    }

    std::shared_ptr<TolvaneAccountDataStorage> make(const QString& slug)
    {
        // A new object on each call means that data read back has passed through the keyring and
        // not through state in the instance.
        if (GetParam().needsSecretService) {
            return std::make_shared<KeychainStorage>(slug, std::nullopt);
        }
        // In-memory items live in the instance, so one instance per slug is kept to mimic a shared
        // store. The lookup inserts an empty pointer for a new slug, and the reference lets it be
        // filled in place.
        auto& shared = m_memory[slug];
        if (!shared)
            shared = GetParam().make(slug);
        return shared;
    }
    std::shared_ptr<TolvaneAccountDataStorage> storage(const QString& suffix = {}) { return make(m_slug + suffix); }
    void write(const QString& suffix, const QByteArray& data, const QString& key)
    {
        // Recorded before the write, so that cleanup also covers a write that throws halfway.
        m_written.append({m_slug + suffix, key});
        storage(suffix)->setData(data, key);
    }

    QString m_slug;
    QList<std::pair<QString, QString>> m_written;
    QHash<QString, std::shared_ptr<TolvaneAccountDataStorage>> m_memory;
};

StoredSession session()
{
    using namespace std::chrono;
    // Issued on 31 January 2026 at 10:00 UTC; seven days later gives an expiry of 7 February at
    // 10:00.
    const auto issued = sys_days(2026y / January / 31) + 10h;
    return {QStringLiteral("tas_token"),
            QStringLiteral("refresh"),
            issued + days(7),
            {{QStringLiteral("ta_1")}, QStringLiteral("a@b.c"), std::nullopt},
            QStringLiteral("vostrand"),
            issued};
}

} // namespace

TEST_P(StorageContract, UnwrittenKeysReadAsNothingAndDeleteQuietly)
{
    EXPECT_EQ(storage()->getData(KeychainStorage::Keys::session), std::nullopt);
    EXPECT_EQ(storage()->getJSON<StoredSession>(KeychainStorage::Keys::session), std::nullopt);
    EXPECT_NO_THROW(storage()->deleteData(KeychainStorage::Keys::session));
    // Nothing stored is not a failure, also for the reporting delete.
    EXPECT_NO_THROW(storage()->deleteDataReporting(KeychainStorage::Keys::session));
}

TEST_P(StorageContract, WritesReplaceInPlaceAndKeepBytesUnchanged)
{
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once: three odd bytes plus " tail" make 8.
    const QByteArray binary("\0\x01\xff tail", 8);
    write({}, "first", QStringLiteral("k"));
    write({}, binary, QStringLiteral("k"));
    EXPECT_EQ(storage()->getData(QStringLiteral("k")), binary);
    storage()->deleteData(QStringLiteral("k"));
    EXPECT_EQ(storage()->getData(QStringLiteral("k")), std::nullopt);
    // Written again so that the reporting delete has an item to remove.
    write({}, "again", QStringLiteral("k"));
    storage()->deleteDataReporting(QStringLiteral("k"));
    EXPECT_EQ(storage()->getData(QStringLiteral("k")), std::nullopt);
}

TEST_P(StorageContract, InstancesOfOneSlugShareItemsAndOtherSlugsDoNot)
{
    write({}, "shared", QStringLiteral("k"));
    EXPECT_EQ(make(m_slug)->getData(QStringLiteral("k")), QByteArray("shared"));
    EXPECT_EQ(storage(QStringLiteral("-other"))->getData(QStringLiteral("k")), std::nullopt);
}

TEST_P(StorageContract, SessionsRoundTripAndUnreadableItemsReadAsNoSession)
{
    // setJSON does not go through write(), so the key is recorded by hand for cleanup.
    m_written.append({m_slug, KeychainStorage::Keys::session});
    storage()->setJSON(session(), KeychainStorage::Keys::session);
    EXPECT_EQ(storage()->getJSON<StoredSession>(KeychainStorage::Keys::session), session());

    // Covers text that is no JSON, an object without the required keys, the wrong top-level type
    // and empty data. Each is stored successfully, yet must read as no session instead of
    // throwing.
    for (const QByteArray& junk : {QByteArray("not json"), QByteArray("{}"), QByteArray("[]"), QByteArray()}) {
        storage()->setData(junk, KeychainStorage::Keys::session);
        EXPECT_EQ(storage()->getJSON<StoredSession>(KeychainStorage::Keys::session), std::nullopt) << junk.constData();
    }
}

// The last argument turns the kind's name into part of the test name, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Storages, StorageContract,
    ::testing::Values(StorageKind {"InMemory", false, [](const QString&) { return std::make_shared<InMemoryStorage>(); }},
                      StorageKind {"Keychain", true,
                                   [](const QString& slug) {
                                       return std::make_shared<KeychainStorage>(slug, std::nullopt);
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeychainStorage, OneItemPerKeyWithBothAttributes)
{
    if (!secretServiceAvailable())
        GTEST_SKIP() << "needs the session bus and keyring of scripts/test";
    KeychainStorage storage(secretServiceTestSlug(), QStringLiteral("ignored.group"));
    storage.setData("one", QStringLiteral("k"));
    // The second write must replace the first item, not add another with the same attributes.
    storage.setData("two", QStringLiteral("k"));

    QProcess search;
    // Without --all only one match would be listed, and a duplicate would go unseen.
    search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                 QStringLiteral("service"), storage.service(),
                                                 QStringLiteral("account"), QStringLiteral("k")});
    ASSERT_TRUE(search.waitForFinished(20000));
    // Both streams are joined so that the checks do not depend on which one secret-tool uses for a
    // line.
    const QString listing = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    storage.deleteData(QStringLiteral("k"));

    // Two matches would mean a duplicate item, none a missing attribute.
    EXPECT_EQ(listing.count(QStringLiteral("attribute.service = ") + storage.service()), 1) << listing.toStdString();
    EXPECT_EQ(listing.count(QStringLiteral("attribute.account = k")), 1) << listing.toStdString();
    EXPECT_EQ(listing.count(QStringLiteral("secret = two")), 1) << listing.toStdString();
    EXPECT_EQ(storage.service(), QStringLiteral("com.tolvane.account.") + secretServiceTestSlug());
}

TEST(StoredSession, ReadsItsJsonStrictly)
{
    // The two dates differ on purpose, one with milliseconds and one without, and both must be
    // read. The unknown key must be ignored.
    const QByteArray full = R"({"tas":"tas_token","refreshToken":"refresh","expiresAt":"2026-02-07T10:00:00.000Z",)"
                            R"("account":{"tolvane_account_id":"ta_1","email_primary":"a@b.c"},"appSlug":"vostrand",)"
                            R"("issuedAt":"2026-01-31T10:00:00Z","unknown":1})";
    EXPECT_EQ(TolvaneJSON::decode<StoredSession>(full), session());

    // Each removal takes exactly one comma along, so the rest stays valid JSON and only the
    // missing key can cause a refusal. The number 1770458400 is the same instant as the date it
    // replaces, so it is refused for its type.
    const struct {
        const char* name;
        QByteArray from;
        QByteArray to;
        bool reads;
    } cases[] {
        {"refreshToken absent", R"("refreshToken":"refresh",)", "", true},
        {"refreshToken null", R"("refreshToken":"refresh")", R"("refreshToken":null)", true},
        {"tas missing", R"("tas":"tas_token",)", "", false},
        {"expiresAt missing", R"("expiresAt":"2026-02-07T10:00:00.000Z",)", "", false},
        {"issuedAt missing", R"(,"issuedAt":"2026-01-31T10:00:00Z")", "", false},
        {"appSlug missing", R"("appSlug":"vostrand",)", "", false},
        {"account missing", R"("account":{"tolvane_account_id":"ta_1","email_primary":"a@b.c"},)", "", false},
        {"date in another form", "2026-02-07T10:00:00.000Z", "2026-02-07 10:00:00", false},
        {"date as number", R"("2026-02-07T10:00:00.000Z")", "1770458400", false},
        {"snake-case key", R"("appSlug")", R"("app_slug")", false},
        {"tas mistyped", R"("tas_token")", "7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray json = full;
        // If a pattern no longer matched, the JSON would stay unchanged and a row expected to read
        // would pass without testing anything.
        ASSERT_TRUE(json.contains(c.from));
        json.replace(c.from, c.to);
        std::optional<StoredSession> read;
        // Only JsonDecodeError counts as a refusal and leaves read empty; another exception fails
        // the test.
        try {
            read = TolvaneJSON::decode<StoredSession>(json);
        } catch (const JsonDecodeError&) {
        }
        EXPECT_EQ(read.has_value(), c.reads);
        // The name is a plain char pointer, so the std::string makes this compare text instead of
        // addresses.
        if (read && c.name == std::string("refreshToken absent")) {
            EXPECT_EQ(read->refreshToken, std::nullopt);
        }
    }

    StoredSession noRefresh = session();
    noRefresh.refreshToken.reset();
    // An absent token is left out of the JSON altogether, not written as null.
    const QByteArray encoded = TolvaneJSON::encode(noRefresh);
    EXPECT_FALSE(encoded.contains("refreshToken"));
    EXPECT_TRUE(encoded.contains(R"("expiresAt":"2026-02-07T10:00:00.000Z")"));
    // Dates are written with milliseconds even when they are zero, although reading also accepts
    // the shorter form.
    EXPECT_TRUE(encoded.contains(R"("issuedAt":"2026-01-31T10:00:00.000Z")"));
    EXPECT_TRUE(encoded.contains(R"("account":{"email_primary":"a@b.c","tolvane_account_id":"ta_1"})"));
}
