// The local key on the service's side: which routes need it, and the proof on /healthz.
#include "IdentityFixture.h"

#include "Platform/LocalServiceKey.h"

namespace {

using namespace identitytest;

class LocalKeyGateTest : public IdentityFixture {};

TEST_F(LocalKeyGateTest, ApiRoutesNeedTheKeyAndTheBrowserPagesDoNot)
{
    sendLocalKey = false;
    const QByteArray key = core->localKey().keyHex();
    const QByteArray wrong = platform::LocalServiceKey::generate().toHex();
    struct Case {
        QByteArray method;
        QByteArray target;
        identity::HeaderList headers;
        int status;
    };
    const Case cases[] = {
        {"GET", "/.well-known/openid-configuration", {}, 401},
        {"GET", "/.well-known/openid-configuration", {{"Vostrand-Local-Key", wrong}}, 401},
        {"GET", "/.well-known/openid-configuration", {{"Vostrand-Local-Key", key.toUpper()}}, 401},
        {"GET", "/.well-known/openid-configuration", {{"Vostrand-Local-Key", key}, {"Vostrand-Local-Key", key}}, 401},
        {"GET", "/.well-known/openid-configuration", {{"vostrand-local-key", key}}, 200},
        {"POST", "/api/app-sessions/exchange", {}, 401},
        {"POST", "/diagnostics", {}, 401},
        {"GET", "/update-feed.xml", {}, 401},
        {"GET", "/api/geo", {}, 401},
        {"GET", "/no-such-page", {}, 401},
        {"GET", "/healthz", {}, 200},
        {"GET", "/authorize", {}, 400}, // open, and refused for its missing parameters
        {"POST", "/authorize/decision", {}, 415}, // open, and refused for its missing form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + " " + c.target.toStdString());
        const auto answer = call(c.method, c.target, c.headers);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(errorOf(*answer), QStringLiteral("local_key_required"));
        }
    }
}

TEST_F(LocalKeyGateTest, HealthProvesTheKeyForANonce)
{
    sendLocalKey = false;
    const QByteArray nonce = platform::LocalServiceKey::generate().toHex();
    const auto answer = call("GET", "/healthz?nonce=" + nonce);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json(*answer).value("service").toString(), QStringLiteral("vostrand-identity"));
    EXPECT_EQ(json(*answer).value("proof").toString().toLatin1(),
              platform::LocalServiceKey::proof(core->localKey().key(), nonce));

    for (const QByteArray& bad : {QByteArray("abc"), nonce.toUpper(), nonce + "00", QByteArray()}) {
        const auto refused = call("GET", "/healthz?nonce=" + bad);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->status, 400) << bad.toStdString();
        EXPECT_FALSE(json(*refused).contains("proof"));
    }
    EXPECT_FALSE(json(*call("GET", "/healthz")).contains("proof"));
}

TEST_F(LocalKeyGateTest, EveryStartHasAFreshKey)
{
    const QByteArray before = core->localKey().keyHex();
    restart();
    EXPECT_NE(core->localKey().keyHex(), before);
    EXPECT_TRUE(platform::LocalServiceKey::isKeyHex(core->localKey().keyHex()));
}

} // namespace
