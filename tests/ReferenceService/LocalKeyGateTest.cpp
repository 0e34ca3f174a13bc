// The local key on the service's side: which routes need it, and the proof on /healthz.
#include "IdentityFixture.h"

#include "Platform/LocalServiceKey.h"

#include <QMessageAuthenticationCode>

namespace {

using namespace identitytest;

class LocalKeyGateTest : public IdentityFixture {};

TEST_F(LocalKeyGateTest, ApiRoutesNeedAFreshProofOfTheKeyAndTheBrowserPagesDoNot)
{
    namespace LocalServiceKey = platform::LocalServiceKey;
    // Each row below has to bring its own proof, so that the row without headers really is a
    // request without one.
    sendLocalKey = false;
    const QByteArray key = core->localKey().key();
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    // A negative time stands for now and an empty key for the running service's own key, so a row
    // names only what it gets wrong. Each call puts in a newly generated nonce, so two proofs for
    // the same request still differ.
    const auto proofFor = [&](const QByteArray& method, const QByteArray& path, qint64 seconds = -1,
                              const QByteArray& withKey = {}, const QByteArray& authority = "127.0.0.1:27390") {
        return LocalServiceKey::requestProof(withKey.isEmpty() ? key : withKey, authority, method, path,
                                             seconds < 0 ? now : seconds, LocalServiceKey::generate().toHex());
    };
    const QByteArray discovery = "/.well-known/openid-configuration";
    // Made once and used by two rows: the first use is accepted and the second refused. The "good"
    // row must therefore stay ahead of the "replayed" one.
    const QByteArray replayed = proofFor("GET", discovery);
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray target;
        identity::HeaderList headers;
        int status;
    };
    // The proofs are made while this table is built and the clock does not move afterwards, so
    // ages are exact: 60 seconds old passes, while 61 seconds old or 61 seconds ahead does not.
    // The "good" row spells the header in lower case to show that its name is matched without
    // regard to case. The proof for /api/geo also passes with ?x=1, so the query is not covered by
    // it. An unknown path answers 401 rather than 404, so a caller without the key does not learn
    // which routes exist.
    const Case cases[] = {
        {"no proof", "GET", discovery, {}, 401},
        {"the raw key", "GET", discovery, {{"Vostrand-Local-Key", key.toHex()}}, 401},
        {"another key", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery, -1, LocalServiceKey::generate())}}, 401},
        {"another port", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery, -1, {}, "127.0.0.1:27391")}}, 401},
        {"another path", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", "/api/geo")}}, 401},
        {"another method", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("POST", discovery)}}, 401},
        {"too old", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery, now - 61)}}, 401},
        {"from the future", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery, now + 61)}}, 401},
        {"upper-case hex", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery).toUpper()}}, 401},
        {"two proofs", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery)}, {"Vostrand-Local-Proof", proofFor("GET", discovery)}}, 401},
        {"good", "GET", discovery, {{"vostrand-local-proof", replayed}}, 200},
        {"replayed", "GET", discovery, {{"Vostrand-Local-Proof", replayed}}, 401},
        {"a minute old", "GET", discovery, {{"Vostrand-Local-Proof", proofFor("GET", discovery, now - 60)}}, 200},
        {"with a query", "GET", "/api/geo?x=1", {{"Vostrand-Local-Proof", proofFor("GET", "/api/geo")}}, 200},
        {"exchange", "POST", "/api/app-sessions/exchange", {}, 401},
        {"diagnostics", "POST", "/diagnostics", {}, 401},
        {"feed", "GET", "/update-feed.xml", {}, 401},
        {"unknown", "GET", "/no-such-page", {}, 401},
        {"health", "GET", "/healthz", {}, 200},
        {"sign-in page", "GET", "/authorize", {}, 400}, // open, and refused for its missing parameters
        {"decision", "POST", "/authorize/decision", {}, 415}, // open, and refused for its missing form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call(c.method, c.target, c.headers);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
        // The error name tells a refusal for the local key from a 401 that a route gives for its
        // own reasons.
        if (c.status == 401) {
            EXPECT_EQ(errorOf(*answer), QStringLiteral("local_key_required"));
        }
    }
}

TEST_F(LocalKeyGateTest, HealthProvesTheKeyForANonceNamingItsPort)
{
    sendLocalKey = false;
    const QByteArray nonce = platform::LocalServiceKey::generate().toHex();
    const auto answer = call("GET", "/healthz?nonce=" + nonce);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json(*answer).value("service").toString(), QStringLiteral("vostrand-identity"));
    // The expected value is computed here from its parts, label line, authority with port, and
    // nonce, and not through the service's helper. A change to the message format or the
    // separators therefore fails this test.
    const QByteArray expected = QMessageAuthenticationCode::hash(
        "vostrand-identity proof v1\n127.0.0.1:27390\n" + nonce, core->localKey().key(), QCryptographicHash::Sha256)
                                    .toHex();
    EXPECT_EQ(json(*answer).value("proof").toString().toLatin1(), expected);

    // The nonce must be lower-case hex of the exact length: two extra digits are refused, and so
    // is a parameter that is present but empty.
    for (const QByteArray& bad : {QByteArray("abc"), nonce.toUpper(), nonce + "00", QByteArray()}) {
        const auto refused = call("GET", "/healthz?nonce=" + bad);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, 400) << bad.toStdString();
        EXPECT_FALSE(json(*refused).contains("proof"));
    }
    // Leaving the parameter out is not an error, unlike an empty one; the answer simply carries no
    // proof.
    EXPECT_FALSE(json(*call("GET", "/healthz")).contains("proof"));
}

TEST_F(LocalKeyGateTest, EveryStartHasAFreshKey)
{
    // Copied before the restart, since the key is read from the core again afterwards.
    const QByteArray before = core->localKey().keyHex();
    restart();
    EXPECT_NE(core->localKey().keyHex(), before);
    EXPECT_TRUE(platform::LocalServiceKey::isKeyHex(core->localKey().keyHex()));
}

} // namespace
