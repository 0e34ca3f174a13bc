#pragma once

#include "Platform/HttpTransport.h"
#include "TolvaneAccount/session/AuthScheme.h"
#include "TolvaneAccount/session/TolvaneLogLevel.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// The one value an application sets the account library up with. Copies are independent; the transport and the
// logger inside are shared. Nothing is validated on construction: the clients apply isSecureEndpoint() before they
// send anything.
struct TolvaneConfig {
    // Called from any thread, possibly from several at once; what it throws is swallowed (see TolvaneLog).
    using Logger = std::function<void(TolvaneLogLevel, const QString& event, const QMap<QString, QString>& fields)>;
    // The installation's identifier for a product slug.
    using InstallIDSource = std::function<QString(const QString& appSlug)>;

    QUrl authorityURL;
    QUrl identityURL;
    QString appSlug;
    QString clientID;
    QString clientVersion;
    QString libVersion;
    QUrl redirectURI;
    AuthScheme preferredScheme = AuthScheme::systemBrowser;
    std::optional<QString> keychainAccessGroup;
    QStringList scopes;
    std::shared_ptr<platform::HttpTransport> urlSession;
    Logger logger;
    std::optional<QString> installID;

    // Unchanged when installID is present (the empty string included); otherwise a copy whose installID comes from
    // `source`, asked once with appSlug (the keychain access group plays no part in it).
    TolvaneConfig withAutoInstallID(const InstallIDSource& source) const;

    // Where tokens may go: https, or plain http to 127.0.0.1 or [::1] exactly (not "localhost", which a resolver
    // may send elsewhere).
    static bool isSecureEndpoint(const QUrl& url);
};

} // namespace tolvane
