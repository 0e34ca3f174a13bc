#pragma once

#include "Platform/HttpTransport.h"
#include "TolvaneAccount/session/TolvaneConfig.h"

#include <QByteArray>

#include <memory>

namespace testsupport {

// The account library set up as the app sets it up, pointed at a vostrand-identity origin on loopback (issuer and
// identity service alike), sending over real sockets through `transport` (the service's own, which proves it).
inline tolvane::TolvaneConfig referenceSignInConfig(const QByteArray& origin,
                                                    std::shared_ptr<platform::HttpTransport> transport)
{
    tolvane::TolvaneConfig config;
    config.authorityURL = QUrl(QString::fromLatin1(origin));
    config.identityURL = config.authorityURL;
    config.appSlug = QStringLiteral("vostrand");
    config.clientID = QStringLiteral("vostrand");
    config.clientVersion = QStringLiteral("2.1.6");
    config.libVersion = QStringLiteral("0.9.2");
    config.redirectURI = QUrl(QStringLiteral("vostrand://auth/callback"));
    config.scopes = {QStringLiteral("openid"), QStringLiteral("email")};
    config.urlSession = std::move(transport);
    return config;
}

} // namespace testsupport
