/*
 * Drives the Sign in with Apple driver against a fake sheet. A test starts authorize(), which
 * hands two callbacks to the fake, then calls one of them by hand and waits for the task. The
 * result, an authorization or a TolvaneError, is folded into one Outcome value so that a table can
 * state either ending. The order matters: the callbacks are unset until authorize() has run.
 */
#include "TolvaneAccount/session/SignInWithAppleDriver.h"
#include "TolvaneAccount/session/UnavailableAppleIdAuthorizer.h"
#include "support/TaskWait.h"

#include <gtest/gtest.h>

#include <variant>

using namespace tolvane;
using Credential = AppleIdAuthorizer::AppleIdCredential;
using Authorization = SignInWithAppleDriver::AppleAuthorization;

namespace {

// Keeps the sheet's callbacks so a test answers as the sheet would, as often as it likes.
class FakeAppleIdAuthorizer final : public AppleIdAuthorizer {
public:
    bool isAvailable() const override { return true; }
    // Returns without answering, which leaves the driver's task pending until the test calls one
    // of the stored callbacks.
    void performRequest(QObject* anchor, QList<Scope> scopes, AuthorizationCallback didComplete,
                        ErrorCallback didFail) override
    {
        this->anchor = anchor;
        this->scopes = scopes;
        complete = std::move(didComplete);
        fail = std::move(didFail);
    }
    // Not owned, and only compared by address.
    QObject* anchor = nullptr;
    QList<Scope> scopes;
    AuthorizationCallback complete;
    ErrorCallback fail;
};

using Outcome = std::variant<Authorization, TolvaneError>;

// Takes the task by value and moves it on, so a task can be waited for once. Only a TolvaneError
// becomes an outcome; another exception escapes and fails the test.
Outcome outcomeOf(QCoro::Task<Authorization> task)
{
    try {
        return testsupport::waitFor(std::move(task));
    } catch (const TolvaneError& error) {
        return error;
    }
}

// The variants below each change one field of this credential, so a differing result points to
// that field.
Credential fullCredential()
{
    return Credential {QByteArray("code-1"), QByteArray("token-1"), QStringLiteral("user.1"),
                       AppleIdAuthorizer::PersonName {QStringLiteral("Ada"), QStringLiteral("Lovelace")},
                       QStringLiteral("ada@example.org")};
}

TEST(SignInWithAppleDriver, CredentialsMapToAuthorizations)
{
    struct Case {
        const char* name;
        std::optional<Credential> credential;
        Outcome expected;
    };
    Credential noName = fullCredential();
    noName.fullName.reset();
    Credential noEmail = fullCredential();
    noEmail.email.reset();
    Credential noToken = fullCredential();
    noToken.identityToken.reset();
    Credential badToken = fullCredential();
    // The byte 0xff never occurs in UTF-8. An unreadable token is dropped like a missing one, and
    // the sign-in still succeeds.
    badToken.identityToken = QByteArray("\xff\xfe");
    Credential noCode = fullCredential();
    noCode.authorizationCode.reset();
    Credential badCode = fullCredential();
    // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte. Unlike the token, an
    // unreadable code fails the whole sign-in.
    badCode.authorizationCode = QByteArray("\xc3\x28");
    Credential halfName = fullCredential();
    halfName.fullName = AppleIdAuthorizer::PersonName {std::nullopt, QStringLiteral("Lovelace")};

    const Authorization full {"code-1", "token-1", "user.1", "Ada", "Lovelace", "ada@example.org"};
    // Works on a copy, so full stays intact for the next row.
    const auto without = [&](auto change) {
        Authorization a = full;
        change(a);
        return Outcome(a);
    };
    // Only the authorization code is required: the other parts may be absent and then stay empty
    // in the result. An empty credential stands for an answer of another kind and has its own
    // reason.
    const Case cases[] = {
        {"everything", fullCredential(), full},
        {"no full name", noName, without([](Authorization& a) { a.givenName.reset(), a.familyName.reset(); })},
        {"only a family name", halfName, without([](Authorization& a) { a.givenName.reset(); })},
        {"no e-mail", noEmail, without([](Authorization& a) { a.email.reset(); })},
        {"no identity token", noToken, without([](Authorization& a) { a.identityToken.reset(); })},
        {"an identity token that is not UTF-8", badToken, without([](Authorization& a) { a.identityToken.reset(); })},
        {"no authorization code", noCode, TolvaneError::authorizationFailed("siwa_missing_authcode")},
        {"a code that is not UTF-8", badCode, TolvaneError::authorizationFailed("siwa_missing_authcode")},
        {"another kind of credential", std::nullopt, TolvaneError::authorizationFailed("siwa_missing_credential")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = std::make_shared<FakeAppleIdAuthorizer>();
        SignInWithAppleDriver driver({}, sheet);
        QObject window;
        auto task = driver.authorize(&window);
        // Checked before anything waits on the task, so authorize() must reach the sheet during
        // the call itself, without help from an event loop.
        EXPECT_EQ(sheet->anchor, &window);
        EXPECT_EQ(sheet->scopes, (QList {AppleIdAuthorizer::Scope::fullName, AppleIdAuthorizer::Scope::email}));
        // The answer arrives before the task is waited for, so the result must be kept until then.
        sheet->complete(c.credential);
        EXPECT_EQ(outcomeOf(std::move(task)), c.expected);
    }
}

TEST(SignInWithAppleDriver, ErrorsMapToCancelOrFailure)
{
    struct Case {
        QString domain;
        int code;
        Outcome expected;
    };
    // The code alone decides: 1001 is a cancellation under any of these domains, even an empty
    // one. 1000 and -1001 are failures, and the sheet's message becomes the reason.
    const Case cases[] = {
        {"com.apple.AuthenticationServices.AuthorizationError", 1001, TolvaneError::authorizationCancelled()},
        {"SomeOtherDomain", 1001, TolvaneError::authorizationCancelled()},
        {"", 1001, TolvaneError::authorizationCancelled()},
        {"com.apple.AuthenticationServices.AuthorizationError", 1000,
         TolvaneError::authorizationFailed("The sheet failed")},
        {"SomeOtherDomain", -1001, TolvaneError::authorizationFailed("The sheet failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain.toStdString() + " " + std::to_string(c.code));
        auto sheet = std::make_shared<FakeAppleIdAuthorizer>();
        SignInWithAppleDriver driver({}, sheet);
        auto task = driver.authorize(nullptr);
        sheet->fail(c.domain, c.code, QStringLiteral("The sheet failed"));
        EXPECT_EQ(outcomeOf(std::move(task)), c.expected);
    }
}

TEST(SignInWithAppleDriver, OnlyTheFirstAnswerCounts)
{
    auto sheet = std::make_shared<FakeAppleIdAuthorizer>();
    // Held by pointer so that the driver can be destroyed while its request is still pending.
    auto driver = std::make_unique<SignInWithAppleDriver>(TolvaneConfig {}, sheet);
    auto task = driver->authorize(nullptr);
    driver.reset(); // the request outlives its driver
    sheet->fail("d", 1001, "cancelled");
    // A success and a second failure after the cancellation must neither change the result nor
    // resume the finished request again.
    sheet->complete(fullCredential());
    sheet->fail("d", 5, "late");
    EXPECT_EQ(outcomeOf(std::move(task)), Outcome(TolvaneError::authorizationCancelled()));
}

TEST(SignInWithAppleDriver, UnavailableOnLinuxFailsAtOnceWithoutCancelling)
{
    SignInWithAppleDriver driver({}, std::make_shared<UnavailableAppleIdAuthorizer>());
    EXPECT_FALSE(driver.isAvailable());
    // No callback is called by hand here; the failure has to come from the authorizer itself. It
    // must be a failure and not a cancellation, so that the user is told why nothing happened.
    EXPECT_EQ(outcomeOf(driver.authorize(nullptr)), Outcome(TolvaneError::authorizationFailed("siwa_unavailable")));
    // The same driver class with the fake reports true, so availability follows the authorizer
    // passed in.
    EXPECT_TRUE(SignInWithAppleDriver({}, std::make_shared<FakeAppleIdAuthorizer>()).isAvailable());
}

} // namespace
