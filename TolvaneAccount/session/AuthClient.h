#pragma once

#include "Platform/CancelToken.h"
#include "Platform/Clock.h"
#include "Platform/HttpReply.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/IdentityThrottle.h"
#include "TolvaneAccount/session/StoredSession.h"
#include "TolvaneAccount/session/TasResponse.h"
#include "TolvaneAccount/session/TokenRefresher.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/session/TolvaneDeprecationNotice.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// The account library's client of the identity service's session API. Every request passes the throttle, carries
// the library's headers and, when a signer exists, a fresh DPoP proof (with "ath" only when a session token goes
// along); every URL must be a secure endpoint before anything is sent; redirects are never followed.
//
// Operations throw TolvaneError only: transport failures and cancellation become networkUnavailable, unreadable
// replies malformedResponse, 401 sessionExpired, 426 clientKilled, a client notice above our version
// requiresUpgrade, any other non-2xx status (and "ok": false in a 2xx reply) serverError with the reply's "error".
// Every failure is reported to the configuration's logger once, without tokens, codes or query strings.
//
// Lives on one thread (the GUI thread), made with create(); a running operation keeps the client alive, except the
// single-flight refresh, which holds it weakly.
class AuthClient : public std::enable_shared_from_this<AuthClient> {
public:
    struct AppleAuthcodeResponse {
        bool ok = false;
        std::optional<QString> tolvaneAccountId;
        std::optional<QString> email;
        std::optional<QString> tas;
        std::optional<QString> refreshToken;
        std::optional<std::chrono::system_clock::time_point> expiresAt;
        std::optional<bool> isNewUser;
        static AppleAuthcodeResponse fromJson(const QJsonValue& value);
        QJsonValue toJson() const;
        friend bool operator==(const AppleAuthcodeResponse&, const AppleAuthcodeResponse&) = default;
    };
    struct AppDataTokenResponse {
        bool ok = false;
        QString appDataToken;
        std::chrono::system_clock::time_point expiresAt;
        static AppDataTokenResponse fromJson(const QJsonValue& value);
        QJsonValue toJson() const;
        friend bool operator==(const AppDataTokenResponse&, const AppDataTokenResponse&) = default;
    };

    static inline const QString exchangePath = QStringLiteral("/api/app-sessions/exchange");
    static inline const QString refreshPath = QStringLiteral("/api/app-sessions/refresh");
    static inline const QString appleAuthcodePath = QStringLiteral("/api/integrations/apple/authcode");
    static inline const QString revokePath = QStringLiteral("/api/sessions/revoke");
    static inline const QString appDataTokenPath = QStringLiteral("/api/app-data-token");
    // A stored session expiring sooner than this is refreshed before a request that carries its token.
    static constexpr std::chrono::hours refreshAhead {48};

    // `config.urlSession` must be set. No signer: requests go without DPoP. No throttle: one with the default
    // options, the configuration's logger and `clock`, which the client shares (a running operation keeps the
    // client, and so its clock, alive); a throttle given must not outlive that clock.
    static std::shared_ptr<AuthClient> create(TolvaneConfig config, std::shared_ptr<const DPoPSigner> dpopSigner = {},
                                              std::shared_ptr<IdentityThrottle> throttle = {},
                                              std::shared_ptr<const platform::Clock> clock =
                                                  platform::Clock::systemShared());

    // Set by the owner right after creation, before the first request.
    std::function<void(const QList<TolvaneDeprecationNotice>&)> onDeprecationNotice;
    std::function<std::optional<StoredSession>()> currentSessionProvider;
    TokenRefresher::OnRotated onSessionRefreshed;

    // Idle timeout of every request (no byte moving for this long fails it); 60 s unless set.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    QCoro::Task<TasResponse> exchange(QString code, std::optional<QString> codeVerifier,
                                      std::optional<QString> redirectURI, std::optional<QString> installID,
                                      platform::CancelToken cancel = {});
    QCoro::Task<TasResponse> refresh(QString refreshToken, platform::CancelToken cancel = {});
    // The same through the token refresher: one request per rotation, reported to onSessionRefreshed.
    QCoro::Task<TasResponse> refreshSerialized(QString refreshToken);
    QCoro::Task<AppleAuthcodeResponse> exchangeAppleAuthCode(QString authorizationCode,
                                                             std::optional<QString> identityToken,
                                                             std::optional<QString> installID,
                                                             platform::CancelToken cancel = {});
    QCoro::Task<void> revokeSession(QString tas, platform::CancelToken cancel = {});
    // The "app_data_token" of the reply.
    QCoro::Task<QString> getAppDataToken(QString tas, platform::CancelToken cancel = {});

    // Returns for 2xx; otherwise logs and throws clientKilled (426), sessionExpired (401) or serverError.
    void mapStatusError(const platform::HttpReply& reply, const QString& endpoint) const;

    // A fresh refresher for the next account (sign-in, sign-out, reset). A refresh still running in the old one
    // settles only the callers already waiting on it.
    void resetRefresher() { m_tokenRefresher = TokenRefresher::create(); }
    const std::shared_ptr<TokenRefresher>& tokenRefresher() const { return m_tokenRefresher; }
    // The quit's first step: from now on no refresh request goes out, whoever asks (a restore, a request's recovery,
    // refresh() itself); each fails with networkUnavailable, as when offline, and the refresh token stays unspent for
    // the next launch. A refresh already under way is still answered and rotated, and callers that join it get its
    // result.
    void refuseRefreshes() { m_refreshesRefused = true; }
    // The signer that arrives after creation (its key is read off the GUI thread). On the thread that sends.
    void setDPoPSigner(std::shared_ptr<const DPoPSigner> signer) { m_dpopSigner = std::move(signer); }
    IdentityThrottle& throttle() const { return *m_throttle; }

private:
    AuthClient(TolvaneConfig config, std::shared_ptr<const DPoPSigner> signer,
               std::shared_ptr<IdentityThrottle> throttle, std::shared_ptr<const platform::Clock> clock);

    QUrl resolve(const QString& path) const;
    QCoro::Task<platform::HttpReply> perform(QUrl url, QByteArray method, QByteArray body, std::optional<QString> tas,
                                             QString endpoint, platform::CancelToken cancel);
    QCoro::Task<platform::HttpReply> sendOnce(QUrl url, QByteArray method, QByteArray body,
                                              std::optional<QString> tas, QString endpoint,
                                              platform::CancelToken cancel);
    QCoro::Task<platform::HttpReply> performWithAuthRecovery(QString path, QByteArray body, std::optional<QString> tas,
                                                             bool allowAuthRecovery, platform::CancelToken cancel);
    std::optional<StoredSession> storedSession() const;
    QCoro::Task<std::optional<QString>> refreshedToken(QString refreshToken);
    // Reports the notices, throws clientKilled for 426, and returns the requiresUpgrade refusal, if any (logged).
    std::optional<TolvaneError> readDeprecation(const platform::HttpReply& reply, const QString& endpoint) const;
    void handleDeprecationHeaders(const platform::HttpReply& reply, const QString& endpoint) const;
    // "ok": false in a 2xx reply is a refusal, whatever the reply type.
    void refuseNotOk(const platform::HttpReply& reply, const QString& endpoint) const;
    template <class T>
    T decodeReply(const platform::HttpReply& reply, const QString& endpoint, const QString& typeName) const;
    QCoro::Task<TokenRefresher::Outcome> refreshOutcome(QString refreshToken, platform::CancelToken cancel);
    static TokenRefresher::Work refreshWork(std::weak_ptr<AuthClient> client, QString refreshToken);
    static QCoro::Task<TokenRefresher::Outcome> runRefreshWork(std::weak_ptr<AuthClient> client, QString refreshToken);
    void logFailure(TolvaneLogLevel level, const QString& event, QMap<QString, QString> fields) const;

    const TolvaneConfig m_config;
    const std::shared_ptr<platform::HttpTransport> m_session;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    const std::shared_ptr<const platform::Clock> m_clock; // before the throttle, which reads it
    const std::shared_ptr<IdentityThrottle> m_throttle;
    std::shared_ptr<TokenRefresher> m_tokenRefresher;
    std::chrono::milliseconds m_requestTimeout {platform::HttpRequest::defaultTimeout};
    bool m_refreshesRefused = false;
};

} // namespace tolvane
