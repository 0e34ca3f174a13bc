/*
 * Runs the identity core inside the test process and gives tests short helpers for its HTTP
 * surface. Requests funnel through call(), which adds the common headers and hands back the core's
 * answer; post() wraps it for JSON bodies and decide() for the consent form. signIn() chains the
 * whole browser flow: authorize page, request id, approval, code from the redirect, then the
 * exchange that yields the session JSON. Proofs are stamped from the same fake clock the core is
 * given, so both sides agree on the time.
 */
#pragma once

#include "ReferenceService/IdentityCore.h"
#include "ReferenceService/IdentityStore.h"
#include "support/DpopProofSigner.h"
#include "support/FakeClock.h"
#include "support/ReferenceServiceTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace identitytest {

// call() repeats this host and port in its Host header, and proofFor() builds proof URLs from it,
// so the three have to change together.
inline const QByteArray kOrigin = "http://127.0.0.1:27390";

// A core in process over a temporary data folder and a fake clock. Requests carry the service's own Host.
class IdentityFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here or inside start() keeps gtest from running the test body, so tests
        // may use `core` and `store` unchecked.
        ASSERT_TRUE(m_folder.isValid());
        start();
    }

    void start(identity::ServiceOptions options = {})
    {
        // The core was built over *store, so it goes before the next line replaces the store. On
        // the first start both pointers are null and this does nothing.
        core.reset();
        store = std::make_unique<identity::IdentityStore>();
        const auto error = store->open(m_folder.path());
        ASSERT_FALSE(error.has_value()) << error->toStdString();
        core = std::make_unique<identity::IdentityCore>(*store, clock, m_folder.path(), options);
        core->setOrigin(kOrigin);
    }

    // Closes and reopens the store and core, as a restart of the service does.
    void restart(identity::ServiceOptions options = {})
    {
        // Folder, clock and key stay, so data on disk is found again while anything held only in
        // memory is gone. Options do not carry over: restart() without an argument goes back to
        // the defaults.
        core.reset();
        store.reset();
        start(options);
    }

    QString folder() const { return m_folder.path(); }
    // Requests carry a proof of the service's local key, as from the app after its proof; false sends them without.
    bool sendLocalKey = true;

    // Empty when the core answers with no response, so callers that dereference the result rely on
    // there being one.
    std::optional<identity::ServiceResponse> call(const QByteArray& method, const QByteArray& target,
                                                  const identity::HeaderList& headers = {},
                                                  const QByteArray& body = {})
    {
        identity::ServiceRequest request{method, target, {{"Host", "127.0.0.1:27390"}}, body};
        // The proof covers request.path(), not the raw target, which may carry a query as
        // authorizeTarget() does.
        if (sendLocalKey)
            request.headers.append({"Vostrand-Local-Proof", testsupport::localProof(*core, method, request.path())});
        // Caller headers are added after Host and the local proof and replace neither; passing a
        // second Host sends both.
        request.headers += headers;
        std::optional<identity::ServiceResponse> answer;
        bool answered = false;
        // The callback writes to locals by reference, so the core has to answer before handle()
        // returns.
        core->handle(request, [&](std::optional<identity::ServiceResponse> response) {
            answer = std::move(response);
            answered = true;
        });
        EXPECT_TRUE(answered) << "the core did not answer at once";
        return answer;
    }

    identity::ServiceResponse post(const QByteArray& path, const QJsonObject& body, identity::HeaderList headers = {})
    {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        auto answer = call("POST", path, headers, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // Status 0 stands for no response, so a status check fails with a readable value instead
        // of reading an empty optional.
        return answer.value_or(identity::ServiceResponse{0, {}, {}});
    }

    // A body that is not a JSON object gives an empty object, so later lookups yield defaults such
    // as "" or 0.
    static QJsonObject json(const identity::ServiceResponse& response)
    {
        return QJsonDocument::fromJson(response.body).object();
    }
    static QString errorOf(const identity::ServiceResponse& response)
    {
        return json(response).value(QLatin1String("error")).toString();
    }

    // The RFC 7636 appendix B pair.
    static constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    // The base64url SHA-256 of kVerifier, as S256 requires. authorizeTarget() sends this one and
    // exchangeBody() the verifier, so they change as a pair.
    static constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

    // Starts from a complete request. A change replaces the parameter of that name or is appended
    // if there is none: {"state", "st-2"} swaps st-1 out, an unknown name adds an item. Names in
    // `removed` are dropped last, so they win over `changes`.
    static QByteArray authorizeTarget(const QList<QPair<QString, QString>>& changes = {},
                                      const QStringList& removed = {})
    {
        QList<QPair<QString, QString>> items{{"response_type", "code"},
                                             {"client_id", "vostrand"},
                                             {"redirect_uri", "vostrand://auth/callback"},
                                             {"scope", "openid email"},
                                             {"state", "st-1"},
                                             {"nonce", "n-1"},
                                             {"code_challenge", kChallenge},
                                             {"code_challenge_method", "S256"},
                                             {"tolvane_app_slug", "vostrand"},
                                             {"tolvane_client_version", "2.1.6"},
                                             {"tolvane_lib_version", "0.9.2"},
                                             {"provider", "google"},
                                             {"prompt", "select_account"}};
        for (const auto& [key, value] : changes) {
            bool replaced = false;
            for (auto& item : items) {
                if (item.first == key) {
                    item.second = value;
                    replaced = true;
                }
            }
            if (!replaced)
                items.append({key, value});
        }
        QUrlQuery query;
        for (const auto& item : items) {
            // QUrlQuery takes its input as already in URL form: it leaves a plus sign alone and
            // reads a percent sign as the start of an escape. Encoding first keeps such values
            // intact.
            if (!removed.contains(item.first))
                query.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
        }
        return "/authorize?" + query.toString(QUrl::FullyEncoded).toLatin1();
    }

    // Matches the hidden field's text exactly, attribute order included, and returns what stands
    // before the next quote. A page without the field gives an empty id.
    static QByteArray requestIdOf(const QByteArray& page)
    {
        const QByteArray marker = "name=\"request_id\" value=\"";
        const qsizetype at = page.indexOf(marker);
        if (at < 0)
            return {};
        const qsizetype start = at + marker.size();
        return page.mid(start, page.indexOf('"', start) - start);
    }

    // The values go into the form body unencoded, so they must not hold characters such as & or +.
    // With no response, value() throws and the test fails.
    identity::ServiceResponse decide(const QByteArray& requestId, const QByteArray& decision)
    {
        return call("POST", "/authorize/decision", {{"Content-Type", "application/x-www-form-urlencoded"}},
                    "request_id=" + requestId + "&decision=" + decision)
            .value();
    }

    // Runs the page and the approval; returns the code of the callback.
    QByteArray approvedCode()
    {
        // Each call opens a new page and approves it. A redirect that carries no code yields an
        // empty array.
        const auto page = call("GET", authorizeTarget());
        const auto redirect = decide(requestIdOf(page->body), "approve");
        return QUrlQuery(QUrl(QString::fromUtf8(redirect.header("Location"))))
            .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)
            .toLatin1();
    }

    // The redirect_uri repeats the one in authorizeTarget(), and the default verifier fits its
    // challenge. Pass another verifier to try a mismatch.
    QJsonObject exchangeBody(const QByteArray& code, const QString& verifier = QLatin1String(kVerifier))
    {
        return QJsonObject{{"app_slug", "vostrand"},
                           {"code", QString::fromLatin1(code)},
                           {"code_verifier", verifier},
                           {"redirect_uri", "vostrand://auth/callback"},
                           {"client_version", "2.1.6"}};
    }

    // Signs with `key`. Give the token when the request carries one; the exchange leaves it out
    // because no token exists yet.
    identity::HeaderList proofFor(const QByteArray& method, const QByteArray& path,
                                  const std::optional<QByteArray>& token = std::nullopt)
    {
        testsupport::DpopProofSigner::Claims claims;
        claims.method = method;
        claims.url = kOrigin + path;
        claims.accessToken = token;
        claims.iat = nowSeconds();
        return {{"DPoP", key.proof(claims)}};
    }

    // A session from the browser flow, bound to `key` when `bound`.
    QJsonObject signIn(bool bound = true)
    {
        // The exchange status is not checked here: a refusal comes back as its error JSON, where
        // looking up "tas" gives an empty string.
        const QByteArray code = approvedCode();
        return json(post("/api/app-sessions/exchange", exchangeBody(code),
                         bound ? proofFor("POST", "/api/app-sessions/exchange") : identity::HeaderList{}));
    }

    // Enough by itself only for an unbound session; a bound one also needs proofFor() with the
    // same token.
    static identity::HeaderList bearer(const QJsonObject& session)
    {
        return {{"Authorization", "Bearer " + session.value(QLatin1String("tas")).toString().toLatin1()}};
    }

    std::int64_t nowSeconds() const
    {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }

    // Shared, for what keeps its clock by shared ownership (an account manager's storage jobs).
    const std::shared_ptr<testsupport::FakeClock> sharedClock = std::make_shared<testsupport::FakeClock>();
    // Members are initialised in declaration order, so this reference has to stay below
    // sharedClock.
    testsupport::FakeClock& clock = *sharedClock;
    testsupport::DpopProofSigner key;
    // Declared before `core` so that destruction, which runs in reverse, takes the core down
    // first, as restart() does.
    std::unique_ptr<identity::IdentityStore> store;
    std::unique_ptr<identity::IdentityCore> core;

private:
    QTemporaryDir m_folder;
};

} // namespace identitytest
