#pragma once

#include "TolvaneAccount/session/TasResponse.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// Makes the rotation of a refresh token happen once however many callers ask for it: while a refresh runs, every
// caller (whatever its token) awaits that one; a token already spent gets the latest result without a request.
//
// One refresher serves one account: the client replaces it at sign-in, sign-out and reset, and a refresh still
// running in a replaced refresher settles only its own waiters. Lives on one thread; the in-flight refresh is a
// shared result, not a child of any caller, so a caller that stops waiting neither cancels it nor stops it from
// being recorded. Make it with create(): a running refresh keeps its refresher alive.
class TokenRefresher : public std::enable_shared_from_this<TokenRefresher> {
public:
    // What one refresh request gave. A refusal that came with a usable rotation (the server spent the old token but
    // demands a newer client) still counts as a rotation: the callback runs and the token is spent, then every
    // waiter gets the refusal.
    struct Outcome {
        TasResponse response;
        std::optional<TolvaneError> refusal;
    };
    using Work = std::function<QCoro::Task<Outcome>()>;
    // The spent refresh token and the new session; runs before any waiter resumes. What it throws is swallowed.
    using OnRotated = std::function<void(const QString& spentToken, const TasResponse& response)>;

    static std::shared_ptr<TokenRefresher> create() { return std::shared_ptr<TokenRefresher>(new TokenRefresher); }

    // The result of the rotation of `token` (or of the one under way), or the work's error.
    QCoro::Task<TasResponse> refresh(QString token, Work work, OnRotated onRotated = {});

    bool isRefreshing() const { return m_inFlight != nullptr; }
    // Calls `settled` once the refresh under way has ended (its rotation reported), at once when none is; in
    // `context`'s thread, and never once `context` is gone. A refresh that starts later is not waited for.
    void whenSettled(QObject* context, std::function<void()> settled) const;
    bool hasSpent(const QString& token) const { return m_consumedTokens.contains(token); }

private:
    class Flight;
    TokenRefresher() = default;
    static QCoro::Task<void> fly(std::shared_ptr<TokenRefresher> self, std::shared_ptr<Flight> flight, QString token,
                                 Work work, OnRotated onRotated);

    std::shared_ptr<Flight> m_inFlight;
    QSet<QString> m_consumedTokens; // never pruned: a spent token never goes out again
    std::optional<TasResponse> m_lastResult;
};

} // namespace tolvane
