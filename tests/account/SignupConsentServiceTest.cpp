/*
 * Exercises the sign-up consent service by calling submit and checking the HTTP requests it makes
 * and the warnings it logs. Most tests run in process: the fixture signs a FakeAccount in, gives
 * the service a recording transport and a warning sink, then compares the sent requests with the
 * rows the reference service stored. submit finishes asynchronously, so each test waits for it
 * before checking anything. Transport and warning list live as long as one test, so repeated
 * submits add to both unless the test clears or subtracts. The last test runs the same path over
 * loopback sockets, where late answers, redirects and refused proofs come from a served exchange.
 */
#include "FakeAccount.h"
#include "Platform/NetworkHttpTransport.h"
#include "ReferenceService/IdentityFixture.h"
#include "Vostrand/account/SignupConsentService.h"
#include "support/ReferenceServiceThread.h"
#include "support/ReferenceServiceTransport.h"
#include "support/TaskWait.h"

#include <QJsonDocument>
#include <QSqlQuery>

using namespace vostrand;
using accounttest::FakeAccount;
using identitytest::kOrigin;

namespace {

// Lets a test name just the fields it changes, in a lambda that fits inside an addOverride call;
// the rest keep the defaults of ResponseOverride.
identity::ResponseOverride overrideWith(const std::function<void(identity::ResponseOverride&)>& change)
{
    identity::ResponseOverride made;
    change(made);
    return made;
}

// Against the reference service's core in process: what it records is read back from its store.
class SignupConsentAgainstService : public identitytest::IdentityFixture {
protected:
    void SetUp() override
    {
        // The base class has to be set up first, because the transport is built on *core and would
        // otherwise dereference it too early.
        IdentityFixture::SetUp();
        transport = std::make_shared<testsupport::ReferenceServiceTransport>(*core);
    }

    // Each call builds a new service over the one shared transport and warning list, so the
    // traffic of several services in a test adds up. The region is copied into its lambda, but
    // warn captures the fixture, so a service must not outlive it. No timeout is set, which leaves
    // the default that the first test expects to be 8000 ms.
    SignupConsentService service(QString region = QStringLiteral("DE"), QUrl identity = QUrl(kOrigin),
                                 QUrl marketing = QUrl(kOrigin))
    {
        SignupConsentService::Config config;
        config.transport = transport;
        config.identityURL = identity;
        config.marketingURL = marketing;
        config.region = [region] { return region; };
        config.warn = [this](const QString& message) { warnings << message; };
        return SignupConsentService(config);
    }

    // Signs `account` in, its proofs coming from the key the session is bound to.
    void signInTo(FakeAccount& account)
    {
        const QJsonObject session = signIn(/*bound=*/true);
        account.session = AccountSession {session.value("tas").toString(), session.value("tolvane_account_id").toString(),
                                          session.value("email").toString()};
        // The proof is made anew on each call from the method, URL and token passed in, with the
        // issue time read at that moment. The lambda holds the fixture pointer, so the account
        // must not ask for proofs once the fixture is gone.
        account.prove = [this](const QUrl& url, const QByteArray& method, const QString& token) {
            testsupport::DpopProofSigner::Claims claims;
            claims.method = method;
            claims.url = url.toEncoded();
            claims.accessToken = token.toLatin1();
            claims.iat = nowSeconds();
            return std::optional<QByteArray>(key.proof(claims));
        };
    }

    // Matches on the path alone, so host and method do not matter, and keeps the sending order
    // because the transport's list is walked from front to back.
    QList<platform::HttpRequest> sentTo(const QString& path) const
    {
        QList<platform::HttpRequest> sent;
        for (const auto& request : transport->requests())
            if (request.url.path() == path)
                sent << request;
        return sent;
    }

    // Reads what the service stored, not what was sent, so a record that was refused does not show
    // up. Ordering by id gives the order of insertion. Version, surface and wording are checked
    // for each row on the way, which leaves callers to compare the kinds.
    QStringList recordedConsentKinds()
    {
        QStringList kinds;
        QSqlQuery rows = store->run(QStringLiteral("SELECT kind, version, surface, verbatim_text FROM consents ORDER BY id"));
        while (rows.next()) {
            EXPECT_EQ(rows.value(1).toString(), "v1-2026-06");
            EXPECT_EQ(rows.value(2).toString(), "vostrand_mac_siwa_confirm");
            EXPECT_EQ(rows.value(3).toString(),
                      "By creating an account you agree to the Terms of Service and Privacy Policy");
            kinds << rows.value(0).toString();
        }
        return kinds;
    }

    // A body that is not a JSON object yields an empty object, so a comparison with an expected
    // value fails instead of crashing.
    static QJsonObject bodyOf(const platform::HttpRequest& request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }

    std::shared_ptr<testsupport::ReferenceServiceTransport> transport;
    QStringList warnings;
};

} // namespace

// An unticked box means two requests in total and no marketing capture, even though the user
// touched it.
TEST_F(SignupConsentAgainstService, UntickedRecordsTermsThenPrivacyWithBearerAndAnAcceptedProof)
{
    FakeAccount account;
    signInTo(account);
    auto consent = service();
    testsupport::waitFor(consent.submit(account, /*marketingChecked=*/false, /*touched=*/true));

    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();
    const auto sent = transport->requests();
    // This must be an ASSERT, since sent[0] and sent[1] are indexed further down.
    ASSERT_EQ(sent.size(), 2);
    for (const auto& request : sent) {
        EXPECT_EQ(request.url.toString(), QString::fromLatin1(kOrigin) + "/api/account/consents");
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + account.session->tas.toLatin1());
        // Presence is all that is checked here. That the proof was accepted follows from the empty
        // warning list and from both records being in the store.
        EXPECT_TRUE(request.header("DPoP").has_value());
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.header("User-Agent").has_value());
        EXPECT_EQ(request.timeout, std::chrono::milliseconds(8000));
    }
    EXPECT_EQ(bodyOf(sent[0]).value("kind").toString(), "terms");
    EXPECT_EQ(bodyOf(sent[1]).value("kind").toString(), "privacy");
    EXPECT_EQ(recordedConsentKinds(), (QStringList {"terms", "privacy"}));
}

TEST_F(SignupConsentAgainstService, UsUntouchedCapturesDefaultCheckedWithoutCredentials)
{
    FakeAccount account;
    signInTo(account);
    // The padding is added after sign-in, so the later comparison with the trimmed address shows
    // that submit strips it before sending.
    account.session->email = QStringLiteral("  ") + account.session->email + QStringLiteral("\n");
    auto consent = service(QStringLiteral("US"));
    testsupport::waitFor(consent.submit(account, /*marketingChecked=*/true, /*touched=*/false));

    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();
    const auto captures = sentTo("/api/v1/contacts/capture");
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(transport->requests().last().url.path(), "/api/v1/contacts/capture") << "the capture goes last";
    // The account does hold a session and can make proofs, so their absence shows that the capture
    // leaves them out on purpose; the account is named by an id in the body instead.
    EXPECT_FALSE(captures[0].header("Authorization").has_value());
    EXPECT_FALSE(captures[0].header("DPoP").has_value());
    const QJsonObject body = bodyOf(captures[0]);
    EXPECT_EQ(body.value("consent_method").toString(), "default_checked");
    EXPECT_EQ(body.value("email").toString(), account.session->email.trimmed());
    EXPECT_EQ(body.value("list_slug").toString(), "vostrand_marketing");
    EXPECT_EQ(body.value("app_slug").toString(), "vostrand");
    EXPECT_EQ(body.value("source_type").toString(), "signup");
    EXPECT_EQ(body.value("consent_text").toString(), "Send me app updates & offers from Tolvane Studios");
    EXPECT_EQ(body.value("consent_version").toString(), "v1-2026-06");
    EXPECT_EQ(body.value("tolvane_account_id").toString(), account.session->accountID);
    // Read back from the store, which shows that the service took the capture and did not merely
    // receive it.
    EXPECT_EQ(store->scalar(QStringLiteral("SELECT consent_method FROM contact_captures")).toString(),
              "default_checked");
}

// Calls consentMethod directly, so neither a session nor a request is involved.
TEST_F(SignupConsentAgainstService, ConsentMethodIsDefaultOnlyForAnUntouchedTickInTheUs)
{
    struct Case {
        const char* region;
        bool checked;
        bool touched;
        const char* method;
    };
    // Each row after the first differs from it in the region, the tick or the touch, and any such
    // change turns the result into explicit_checkbox. The lower-case "us" row pins the region
    // comparison as case-sensitive, and the empty region counts as outside the US.
    const Case cases[] = {
        {"US", true, false, "default_checked"},   {"US", true, true, "explicit_checkbox"},
        {"US", false, false, "explicit_checkbox"}, {"DE", true, false, "explicit_checkbox"},
        {"", true, false, "explicit_checkbox"},    {"us", true, false, "explicit_checkbox"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service(QString::fromLatin1(c.region)).consentMethod(c.checked, c.touched), c.method)
            << c.region << c.checked << c.touched;
}

TEST_F(SignupConsentAgainstService, WithoutAUsableSessionWarnsOnceAndSendsNothing)
{
    // No session, a token without the expected prefix, and an empty token. Id and e-mail are
    // filled in for the last two, so the token alone can be the reason for skipping.
    const std::optional<AccountSession> sessions[] = {
        std::nullopt,
        AccountSession {QStringLiteral("session-without-prefix"), QStringLiteral("ta_1"), QStringLiteral("a@b.c")},
        AccountSession {QString(), QStringLiteral("ta_1"), QStringLiteral("a@b.c")},
    };
    for (const auto& session : sessions) {
        warnings.clear();
        FakeAccount account;
        account.session = session;
        auto consent = service(QStringLiteral("US"));
        // A ticked box in the US would normally lead to three requests, so this also shows that
        // the check stops the capture and not just the two records.
        testsupport::waitFor(consent.submit(account, true, false));
        EXPECT_EQ(warnings, QStringList {"missing TAS; skipping consent capture"});
    }
    // Checked once after the loop, as the transport has collected the requests of all three
    // rounds.
    EXPECT_TRUE(transport->requests().isEmpty());
}

TEST_F(SignupConsentAgainstService, AFailedTermsRecordIsLoggedAndPrivacyStillSent)
{
    FakeAccount account;
    signInTo(account);
    // The override answers a single request. The terms record goes first and gets the 500, then
    // the privacy record reaches the normal handler, which is why privacy alone is stored.
    core->addOverride("POST", "/api/account/consents", overrideWith([](auto& o) { o.status = 500; }));
    auto consent = service();
    testsupport::waitFor(consent.submit(account, false, false));
    EXPECT_EQ(warnings, QStringList {"consent terms failed: 500"});
    // Two in total also shows that the failed terms record is not sent a second time.
    EXPECT_EQ(sentTo("/api/account/consents").size(), 2);
    EXPECT_EQ(recordedConsentKinds(), QStringList {"privacy"});
}

TEST_F(SignupConsentAgainstService, LeavesOutAForeignAccountIdAndSkipsABlankEmail)
{
    FakeAccount account;
    signInTo(account);
    // Set after sign-in, so the token stays valid while the id no longer has the ta_ form used by
    // the other sessions here.
    account.session->accountID = QStringLiteral("acct_1");
    auto consent = service(QStringLiteral("DE"));
    testsupport::waitFor(consent.submit(account, true, true));
    const auto captures = sentTo("/api/v1/contacts/capture");
    ASSERT_EQ(captures.size(), 1);
    EXPECT_FALSE(bodyOf(captures[0]).contains("tolvane_account_id")) << "absent, not null";
    // Also guards the check above: an unreadable body would have no account id either, but it
    // would fail here.
    EXPECT_EQ(bodyOf(captures[0]).value("consent_method").toString(), "explicit_checkbox");

    // Nothing but whitespace, so trimming leaves an empty address.
    account.session->email = QStringLiteral(" \t\n");
    testsupport::waitFor(consent.submit(account, true, true));
    EXPECT_EQ(sentTo("/api/v1/contacts/capture").size(), 1) << "no capture for a blank e-mail";
    // Two submits with two records each make four: a blank e-mail holds back the capture but not
    // the terms and privacy records, and it does so without a warning.
    EXPECT_EQ(sentTo("/api/account/consents").size(), 4);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();
}

TEST_F(SignupConsentAgainstService, SendsTheBearerAloneWhenNoProofCanBeMade)
{
    FakeAccount account;
    signInTo(account);
    // Covers both ways a proof can fail to appear, an empty result and an exception. Each round
    // sends two records, which gives the four requests expected below.
    for (const bool throws : {false, true}) {
        account.prove = [throws](const QUrl&, const QByteArray&, const QString&) -> std::optional<QByteArray> {
            if (throws)
                throw std::runtime_error("signing failed");
            return std::nullopt;
        };
        auto consent = service();
        testsupport::waitFor(consent.submit(account, false, false));
    }
    const auto sent = sentTo("/api/account/consents");
    ASSERT_EQ(sent.size(), 4);
    for (const auto& request : sent) {
        EXPECT_FALSE(request.header("DPoP").has_value());
        EXPECT_TRUE(request.header("Authorization").has_value());
    }
    // The session is bound to a key, so the service turns the unproven records away; that is only logged.
    EXPECT_EQ(warnings.size(), 4);
}

TEST_F(SignupConsentAgainstService, AnEmptyOrInsecureEndpointGetsNothingWithOneWarning)
{
    FakeAccount account;
    signInTo(account);
    // `sent` is what still goes out in one round. Without a usable identity endpoint the capture
    // remains, so 1; without a usable marketing endpoint terms and privacy remain, so 2. Two
    // records are skipped in the first case, yet one warning covers both.
    struct Case {
        QUrl identity;
        QUrl marketing;
        QStringList expected;
        int sent;
    };
    const Case cases[] = {
        {QUrl(), QUrl(kOrigin), {"consent skipped: no endpoint configured"}, 1},
        {QUrl(kOrigin), QUrl(), {"marketing capture skipped: no endpoint configured"}, 2},
        {QUrl("http://identity.example"), QUrl(kOrigin), {"consent skipped: endpoint is not secure"}, 1},
        {QUrl(kOrigin), QUrl("http://localhost:27390"), {"marketing capture skipped: endpoint is not secure"}, 2},
    };
    for (const auto& c : cases) {
        warnings.clear();
        // The transport is shared by all rounds, so the count before the submit is subtracted from
        // the count after it.
        const auto before = transport->requests().size();
        auto consent = service(QStringLiteral("US"), c.identity, c.marketing);
        testsupport::waitFor(consent.submit(account, true, false));
        EXPECT_EQ(warnings, c.expected);
        EXPECT_EQ(transport->requests().size() - before, c.sent);
    }
}

// Over real loopback sockets, with the application's own transport.
TEST(SignupConsentOverLoopback, RecordsWithAProofTheServiceAcceptsAndLogsTimeoutsAndRedirects)
{
    testsupport::ReferenceServiceThread service;
    const QUrl origin(QString::fromLatin1(service.origin()));
    testsupport::DpopProofSigner key;

    // A bound session through the Apple code exchange.
    QByteArray code;
    // The core belongs to the service's thread, so it is reached through onServiceThread here and
    // below instead of being called directly.
    service.onServiceThread([&](identity::IdentityCore& core) { code = core.registerAppleCode(); });
    auto transport = service.transport();
    platform::HttpRequest exchange;
    exchange.method = "POST";
    exchange.url = QUrl(origin.toString() + "/api/integrations/apple/authcode");
    exchange.setHeader("Content-Type", "application/json");
    // Sending a proof with the exchange ties the new session to `key`, so later proofs have to
    // come from the same signer.
    exchange.setHeader("DPoP", key.proof("POST", exchange.url.toEncoded()));
    exchange.body = QJsonDocument(QJsonObject {{"app_slug", "vostrand"}, {"authorization_code", QString::fromLatin1(code)}})
                        .toJson(QJsonDocument::Compact);
    const platform::HttpReply exchanged = testsupport::waitFor(transport->send(exchange));
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.toStdString();
    const QJsonObject session = QJsonDocument::fromJson(exchanged.body).object();

    FakeAccount account;
    account.session = AccountSession {session.value("tas").toString(), session.value("tolvane_account_id").toString(),
                                      session.value("email").toString()};
    account.prove = [&key](const QUrl& url, const QByteArray& method, const QString& token) {
        return std::optional<QByteArray>(key.proof(method, url.toEncoded(), token.toLatin1()));
    };

    QStringList warnings;
    SignupConsentService::Config config;
    config.transport = transport;
    config.identityURL = origin;
    config.marketingURL = origin;
    // Short, so that the delayed answer of 3000 ms further down is certain to come too late
    // without the test waiting for the default timeout.
    config.timeout = std::chrono::milliseconds(300);
    config.region = [] { return QStringLiteral("US"); };
    config.warn = [&warnings](const QString& message) { warnings << message; };
    SignupConsentService consent(config);

    testsupport::waitFor(consent.submit(account, true, false));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();

    // A forged proof is turned away: the service really checks what it gets.
    FakeAccount forged;
    // Same token, different key: the proof is well formed, but it does not come from the key the
    // session is bound to.
    forged.session = account.session;
    testsupport::DpopProofSigner otherKey;
    forged.prove = [&otherKey](const QUrl& url, const QByteArray& method, const QString& token) {
        return std::optional<QByteArray>(otherKey.proof(method, url.toEncoded(), token.toLatin1()));
    };
    testsupport::waitFor(consent.submit(forged, false, false));
    // The box is unticked, so terms and privacy are the only requests and each adds one warning.
    ASSERT_EQ(warnings.size(), 2);
    // The leading 4 accepts any 4xx status, so the test does not depend on which one the service
    // picks.
    EXPECT_TRUE(warnings[0].startsWith("consent terms failed: 4")) << warnings[0].toStdString();
    warnings.clear();

    // A terms record that gets no answer in time and a redirected privacy record; the capture is redirected too.
    service.onServiceThread([](identity::IdentityCore& core) {
        // Overrides for the same path are used up in the order they were added: this one meets the
        // terms record, the next one the privacy record.
        core.addOverride("POST", "/api/account/consents",
                         overrideWith([](auto& o) { o.delay = std::chrono::milliseconds(3000); }));
        core.addOverride("POST", "/api/account/consents",
                         overrideWith([](auto& o) {
                             o.status = 302;
                             o.redirectTo = "http://127.0.0.1:1/elsewhere";
                         }));
        core.addOverride("POST", "/api/v1/contacts/capture",
                         overrideWith([](auto& o) { o.redirectTo = "http://127.0.0.1:1/elsewhere"; }));
    });
    testsupport::waitFor(consent.submit(account, true, true));
    ASSERT_EQ(warnings.size(), 3) << warnings.join(" | ").toStdString();
    // A request without an answer has no status, so it is logged as "error" with the transport's
    // text, whereas an answered one is logged as "failed" with its status.
    EXPECT_EQ(warnings[0], "consent terms error: HttpTransport error 3");
    EXPECT_EQ(warnings[1], "consent privacy failed: 302");
    // This override sets no status, and the redirect arrives as 307. Both redirect warnings carry
    // the redirect's own status, so the target was not followed.
    EXPECT_EQ(warnings[2], "marketing capture failed: 307");
}
