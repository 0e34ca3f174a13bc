#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform {

// Signs a DPoP proof (RFC 9449) for one request that carries `accessToken`: the value of its "DPoP" header, or none
// when there is no key to sign with (the request then goes with the bearer token alone). The account layer provides
// it to the clients below it that send the session token themselves.
using DpopProofSource =
    std::function<std::optional<QByteArray>(const QUrl& htu, const QByteArray& htm, const QString& accessToken)>;

} // namespace platform
