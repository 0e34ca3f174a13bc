#include "ReferenceService/LocalKeyGate.h"

#include "Platform/LocalServiceKey.h"
#include "ReferenceService/Replies.h"

#include <QUrlQuery>

namespace identity {

namespace LocalServiceKey = platform::LocalServiceKey;

LocalKeyGate::LocalKeyGate()
    : m_key(LocalServiceKey::generate())
{
}

bool LocalKeyGate::isOpen(const QByteArray& path)
{
    return path == "/healthz" || path == "/authorize" || path == "/authorize/decision";
}

std::optional<ServiceResponse> LocalKeyGate::refusal(const ServiceRequest& request) const
{
    if (isOpen(request.path()))
        return std::nullopt;
    if (headerCount(request.headers, LocalServiceKey::headerName) == 1
        && LocalServiceKey::equalHex(request.header(LocalServiceKey::headerName).trimmed(), keyHex()))
        return std::nullopt;
    return errorReply(401, QStringLiteral("local_key_required"));
}

ServiceResponse LocalKeyGate::health(const ServiceRequest& request) const
{
    QJsonObject members {{QStringLiteral("service"), QStringLiteral("vostrand-identity")}};
    const QUrlQuery query(QString::fromLatin1(request.query()));
    if (query.hasQueryItem(QStringLiteral("nonce"))) {
        const QByteArray nonce = query.queryItemValue(QStringLiteral("nonce")).toLatin1();
        if (!LocalServiceKey::isKeyHex(nonce))
            return errorReply(400, QStringLiteral("invalid_request"));
        members.insert(QStringLiteral("proof"), QString::fromLatin1(LocalServiceKey::proof(m_key, nonce)));
    }
    return okReply(members);
}

} // namespace identity
