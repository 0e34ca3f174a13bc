#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vostrand {

// The signed-in session as the consent service reads it: session token, account identifier and e-mail.
struct ConsentSession {
    QString tas;
    QString accountID;
    QString email;
};

// What the consent service needs of the account: the current session and DPoP proofs for it. The account bridge
// answers both; tests hand in a fake. GUI thread.
class ConsentAccount {
public:
    virtual ~ConsentAccount() = default;
    // None when not signed in or no session can be read.
    virtual std::optional<ConsentSession> currentSession() = 0;
    // None when there is no device key; may throw when signing fails.
    virtual std::optional<QByteArray> dpopProof(const QUrl& htu, const QByteArray& htm, const QString& accessToken) = 0;
};

} // namespace vostrand
