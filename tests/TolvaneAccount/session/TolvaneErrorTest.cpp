/*
 * Pins the user-facing text of TolvaneError and the rules of its equality. The text is read both
 * through errorDescription() and through what(), which have to agree. In both tests an optional
 * payload that is given but empty is something other than no payload.
 */
#include "TolvaneAccount/session/TolvaneError.h"

#include <gtest/gtest.h>

using tolvane::TolvaneError;

TEST(TolvaneError, EveryCaseHasItsText)
{
    // serverError(503) prints the bare code, while serverError(-1, QString()) still prints the
    // dash with nothing after it. The code access_denied is turned into a sentence, but
    // sign_failed appears as it is. The address given to clientKilled doesn't show in its text.
    const struct {
        TolvaneError error;
        const char16_t* text;
    } cases[] {
        {TolvaneError::serverError(503), u"Server error (503)."},
        {TolvaneError::serverError(400, QStringLiteral("invalid_grant")), u"Server error (400 \u2014 invalid_grant)."},
        {TolvaneError::serverError(-1, QString()), u"Server error (-1 \u2014 )."},
        {TolvaneError::malformedResponse(), u"Couldn't read the server response."},
        {TolvaneError::malformedResponse(QStringLiteral("TasResponse")),
         u"Couldn't read the server response (TasResponse)."},
        {TolvaneError::malformedResponse(QString()), u"Couldn't read the server response ()."},
        {TolvaneError::authorizationFailed(QStringLiteral("access_denied")), u"Sign-in failed: Access was denied in the browser."},
        {TolvaneError::keychainFailure(-25300), u"Couldn't read your stored sign-in (-25300)."},
        {TolvaneError::clientKilled(), u"This version is no longer supported. Please update."},
        {TolvaneError::clientKilled(QUrl(QStringLiteral("https://example.com/new"))),
         u"This version is no longer supported. Please update."},
        {TolvaneError::requiresUpgrade(QStringLiteral("2.0.0")), u"Please update to version 2.0.0 or later."},
        {TolvaneError::dpopUnavailable(QStringLiteral("sign_failed")),
         u"Device security key unavailable: sign_failed"},
        {TolvaneError::notSignedIn(), u"Sign in to continue."},
        {TolvaneError::sessionExpired(), u"Your session expired. Please sign in again."},
        {TolvaneError::networkUnavailable(), u"Can't reach the network. Try again."},
        {TolvaneError::authorizationCancelled(), u"Sign-in was cancelled."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), QString::fromUtf16(c.text));
        // what() returns bytes, and they must be UTF-8, or the long dash in the texts with a
        // server detail would not survive the conversion.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), QString::fromUtf16(c.text));
    }
}

TEST(TolvaneError, EqualityComparesKindAndPayload)
{
    EXPECT_NE(TolvaneError::serverError(500), TolvaneError::serverError(500, QStringLiteral("x")));
    // A null QString is still a payload that was given, so it differs from none.
    EXPECT_NE(TolvaneError::serverError(500, QString()), TolvaneError::serverError(500));
    EXPECT_EQ(TolvaneError::serverError(500, QStringLiteral("x")), TolvaneError::serverError(500, QStringLiteral("x")));
    EXPECT_NE(TolvaneError::serverError(500), TolvaneError::serverError(501));
    EXPECT_EQ(TolvaneError::authorizationCancelled(), TolvaneError::authorizationCancelled());
    EXPECT_NE(TolvaneError::sessionExpired(), TolvaneError::notSignedIn());
    EXPECT_NE(TolvaneError::clientKilled(), TolvaneError::clientKilled(QUrl(QStringLiteral("https://a/"))));
    // Both sides carry the same text "a", so the kind alone has to tell them apart; the next line
    // does this with the number 0.
    EXPECT_NE(TolvaneError::authorizationFailed(QStringLiteral("a")), TolvaneError::dpopUnavailable(QStringLiteral("a")));
    EXPECT_NE(TolvaneError::keychainFailure(0), TolvaneError::serverError(0));
}
