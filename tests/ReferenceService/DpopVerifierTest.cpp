/*
 * Signs proofs with a test key and checks which of them identity::DpopVerifier accepts. Each test
 * starts from good(), a set of claims that passes, changes what it is about, signs the result and
 * hands it to check(). Verifier and claims read the same fake clock, so ages in seconds are exact.
 */
#include "ReferenceService/DpopVerifier.h"
#include "support/DpopProofSigner.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::DpopProofSigner;

constexpr const char* kUrl = "http://127.0.0.1:27390/api/app-data-token";

class DpopVerifierTest : public ::testing::Test {
protected:
    std::int64_t now() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    DpopProofSigner::Claims good() const
    {
        DpopProofSigner::Claims claims;
        claims.method = "POST";
        claims.url = kUrl;
        claims.accessToken = QByteArray("tas_token");
        claims.iat = now();
        return claims;
    }
    // A null token stands for a token endpoint, where no access token exists yet and the proof
    // must not carry a hash of one.
    std::optional<QByteArray> check(const QByteArray& proof, const QByteArray* token)
    {
        return verifier.verify(proof, "POST", kUrl, token);
    }

    // Declared before the verifier, which is constructed with it; members are initialised in the
    // order of declaration.
    testsupport::FakeClock clock;
    identity::DpopVerifier verifier{clock};
    DpopProofSigner key;
    const QByteArray token = "tas_token";
};

TEST_F(DpopVerifierTest, AGoodProofGivesItsKeysThumbprint)
{
    EXPECT_EQ(check(key.proof(good()), &token), key.thumbprint());
    // The query and fragment in the signed address are ignored in the comparison, so this proof
    // still matches kUrl.
    auto withQuery = good();
    withQuery.url = QByteArray(kUrl) + "?x=1#f";
    EXPECT_EQ(check(key.proof(withQuery), &token), key.thumbprint());
    auto tokenEndpoint = good();
    tokenEndpoint.accessToken.reset();
    EXPECT_EQ(check(key.proof(tokenEndpoint), nullptr), key.thumbprint());
}

TEST_F(DpopVerifierTest, RefusesEverySpoiledPart)
{
    struct Case {
        const char* name;
        std::function<void(DpopProofSigner::Claims&)> spoil;
        bool tokenEndpoint = false;
    };
    // Every row departs from an accepted proof in one respect, so the refusal can be put down to
    // that. The times lie one second outside the window of 60. The last row spoils no claim: it
    // sends a proof with a token hash where none is expected.
    const Case cases[] = {
        {"typ", [](auto& c) { c.typ = "jwt"; }},
        {"alg", [](auto& c) { c.alg = "ES384"; }},
        {"private key in header", [](auto& c) { c.includePrivateKey = true; }},
        {"signature", [](auto& c) { c.corruptSignature = true; }},
        {"htm", [](auto& c) { c.method = "GET"; }},
        {"htu path", [](auto& c) { c.url = "http://127.0.0.1:27390/api/sessions/revoke"; }},
        {"htu origin", [](auto& c) { c.url = "http://localhost:27390/api/app-data-token"; }},
        {"iat too old", [this](auto& c) { c.iat = now() - 61; }},
        {"iat too new", [this](auto& c) { c.iat = now() + 61; }},
        {"ath of another token", [](auto& c) { c.accessToken = QByteArray("tas_other"); }},
        {"ath missing", [](auto& c) { c.accessToken.reset(); }},
        {"ath at a token endpoint", [](auto&) {}, true},
    };
    for (const Case& c : cases) {
        auto claims = good();
        c.spoil(claims);
        EXPECT_FALSE(check(key.proof(claims), c.tokenEndpoint ? nullptr : &token)) << c.name;
    }
    // Input that is no signed token at all must be refused as well: nothing, three parts without
    // meaning, a single part, and a very long one.
    for (const QByteArray& garbage : {QByteArray(), QByteArray("a.b.c"), QByteArray("x"), QByteArray(5000, 'a')})
        EXPECT_FALSE(check(garbage, &token)) << garbage.left(20).toStdString();
}

TEST_F(DpopVerifierTest, AcceptsTheEdgesOfTheTimeWindowAndRefusesAReplayedJti)
{
    auto early = good();
    early.iat = now() - 60;
    EXPECT_TRUE(check(key.proof(early), &token));
    auto late = good();
    late.iat = now() + 60;
    EXPECT_TRUE(check(key.proof(late), &token));

    auto first = good();
    // Fixed by hand so that both proofs below carry it. The second is signed anew from the same
    // claims, and only the verifier's memory of the first can make it fail.
    first.jti = "same-jti";
    EXPECT_TRUE(check(key.proof(first), &token));
    EXPECT_FALSE(check(key.proof(first), &token)) << "a jti is good once";
}

} // namespace
