#pragma once

#include "Platform/HttpTransport.h"
#include "TolvaneAccount/session/BrowserLauncher.h"
#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/signin/TolvaneAccountManager.h"
#include "Vostrand/account/AccountSession.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vostrand {

// The application's owner of the account library: builds its configuration once, creates the one account manager
// and offers the current session's token and account and a full local reset.
//
// Account off: an empty authorization or identity URL turns the account off; nothing is sent and the session
// service refuses to sign in. A URL that is set but not an http(s) URL with a host stops the process at start.
// GUI thread only; created once by the composition root and kept for the life of the process.
class TolvaneAccountBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAccountEnabled READ isAccountEnabled CONSTANT)

public:
    static inline const QString appSlug = QStringLiteral("vostrand");
    static inline const QString clientID = QStringLiteral("vostrand");
    static inline const QString redirectURI = QStringLiteral("vostrand://auth/callback");
    static inline const QString scope = QStringLiteral("tolvane.account");

    struct Dependencies {
        QUrl authorityURL;
        QUrl identityURL;
        QString clientVersion;
        // The analytics install identity, sent with the exchange.
        QString installID;
        std::shared_ptr<platform::HttpTransport> transport;
        // Opens the authorization page; without one (and without a browser driver below) sign-in is unavailable.
        std::shared_ptr<tolvane::BrowserLauncher> browserLauncher;
        // What the manager is built on. Left empty: the Secret Service of the slug, the OAuth driver over the
        // launcher, and the platform's Apple sheet (none on Linux).
        tolvane::TolvaneAccountManager::Dependencies manager;

        // The build's service URLs, version, install identity and a network transport.
        static Dependencies standard();
    };

    explicit TolvaneAccountBridge(Dependencies dependencies, QObject* parent = nullptr);
    ~TolvaneAccountBridge() override;

    // Why a configured service URL cannot be used (nothing for a usable or an empty one).
    static std::optional<QString> endpointProblem(const QUrl& url);
    static tolvane::TolvaneConfig makeConfig(const Dependencies& dependencies);

    tolvane::TolvaneAccountManager& manager() const { return *m_manager; }
    bool isAccountEnabled() const { return m_enabled; }

    // The stored token with the account of the manager's state; nothing unless signed in with a readable session.
    std::optional<AccountSession> currentSession() const;
    // Signs out (revoke when a session is stored, delete, signedOut) and deletes every item the library keeps,
    // except the device key. True when the stored session is gone.
    QCoro::Task<bool> fullReset();

signals:
    // After every reset: whether the stored session is known to be gone.
    void resetFinished(bool sessionDeleted);

private:
    std::shared_ptr<tolvane::TolvaneAccountDataStorage> m_storage;
    std::unique_ptr<tolvane::TolvaneAccountManager> m_manager;
    bool m_enabled = false;
};

} // namespace vostrand
