#pragma once

#include <QString>

namespace vostrand {

// The answer of a browser sign-in started through the account session service.
class SignInResult {
public:
    enum class Kind { success, cancelled, failed };

    static SignInResult success() { return SignInResult(Kind::success, {}); }
    static SignInResult cancelled() { return SignInResult(Kind::cancelled, {}); }
    // `message` is the text the sign-in screen shows.
    static SignInResult failed(QString message) { return SignInResult(Kind::failed, std::move(message)); }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }

    friend bool operator==(const SignInResult&, const SignInResult&) = default;

private:
    SignInResult(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    QString m_message;
};

} // namespace vostrand
