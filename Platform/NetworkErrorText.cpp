#include "Platform/NetworkErrorText.h"

#include <QNetworkReply>

namespace vostrand {

QString networkErrorText(const platform::TransportError& error)
{
    if (error.is(platform::TransportError::timedOut) || (error.domain() == platform::TransportError::networkDomain
                                                         && error.code() == QNetworkReply::TimeoutError))
        return QStringLiteral("The request timed out.");
    if (error.is(platform::TransportError::replyTooLarge))
        return QStringLiteral("The server's answer was too large.");
    if (error.is(platform::TransportError::cancelled))
        return QStringLiteral("The request was cancelled.");
    if (error.domain() == platform::TransportError::networkDomain) {
        switch (error.code()) {
        case QNetworkReply::SslHandshakeFailedError:
            return QStringLiteral("A secure connection to the server could not be made.");
        case QNetworkReply::HostNotFoundError:
            return QStringLiteral("The server could not be found.");
        case QNetworkReply::ConnectionRefusedError:
            return QStringLiteral("The server refused the connection.");
        case QNetworkReply::RemoteHostClosedError:
            return QStringLiteral("The network connection was lost.");
        default:
            break;
        }
    }
    return QStringLiteral("The network connection failed.");
}

} // namespace vostrand
