/*
 * Builds the JSON replies and reads JSON request bodies. Both okReply and errorReply go through
 * jsonReply, so they carry the same headers, and jsonBody uses errorReply for its refusals.
 */
#include "ReferenceService/Replies.h"

#include <QJsonDocument>

namespace identity {

ServiceResponse jsonReply(int status, const QJsonObject& body)
{
    ServiceResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"}};
    response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return response;
}

ServiceResponse okReply(QJsonObject members, int status)
{
    // Inserted last, so it replaces an "ok" the caller may have passed.
    members.insert(QStringLiteral("ok"), true);
    return jsonReply(status, members);
}

ServiceResponse errorReply(int status, const QString& code)
{
    return jsonReply(status, QJsonObject{{QStringLiteral("error"), code}});
}

std::optional<QJsonObject> jsonBody(const ServiceRequest& request, ServiceResponse* refusal)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray mediaType = type.split(';').first().trimmed().toLower();
    // Parameters are cut off first, so "application/json; charset=utf-8" passes. A request with
    // neither type nor body gets past this test and fails as JSON below, with 400 instead of 415.
    if ((!type.isEmpty() || !request.body.isEmpty()) && mediaType != "application/json") {
        *refusal = errorReply(415, QStringLiteral("unsupported_media_type"));
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = errorReply(400, QStringLiteral("invalid_request"));
        return std::nullopt;
    }
    return document.object();
}

QString JsonFields::requiredString(const char* key, int maxLength)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty() || value.toString().size() > maxLength) {
        // Nothing here sets ok back to true, so a caller can read several fields and test it once
        // at the end.
        ok = false;
        return {};
    }
    return value.toString();
}

std::optional<QString> JsonFields::optionalString(const char* key, int maxLength)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // An explicit null counts as absent and leaves ok alone. An empty string is returned as a
    // value, unlike in requiredString.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString() || value.toString().size() > maxLength) {
        ok = false;
        return std::nullopt;
    }
    return value.toString();
}

} // namespace identity
