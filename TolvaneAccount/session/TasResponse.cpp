/*
 * Maps the identity service's session reply to and from JSON. fromJson() fills the reply field by
 * field through one reader, which treats required and optional keys differently; toJson() starts
 * with the required keys and adds the optional ones after them.
 */
#include "TolvaneAccount/session/TasResponse.h"

#include "TolvaneAccount/session/TolvaneJSON.h"

namespace tolvane {

TasResponse TasResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    TasResponse reply;
    // The flag is only carried: false does not stop the parsing, and the required keys are still
    // read.
    reply.ok = reader.boolean(u"ok");
    reply.tas = reader.string(u"tas");
    reply.sessionToken = reader.optionalString(u"session_token");
    reply.refreshToken = reader.optionalString(u"refresh_token");
    reply.expiresIn = reader.optionalInt64(u"expires_in");
    reply.expiresAt = reader.date(u"expires_at");
    reply.tolvaneAccountId = TolvaneAccountID::fromJson(reader.value(u"tolvane_account_id"));
    reply.email = reader.string(u"email");
    reply.appSlug = reader.string(u"app_slug");
    reply.platform = reader.optionalString(u"platform");
    reply.appDataToken = reader.optionalString(u"app_data_token");
    reply.appDataTokenExpiresAt = reader.optionalDate(u"app_data_token_expires_at");
    // The policy has its own parser, so the key is fetched as a raw value first; when there is
    // none, the member stays empty.
    if (const auto policy = reader.optionalValue(u"tolvane_lib_version"))
        reply.libVersionPolicy = LibVersionPolicy::fromJson(*policy);
    return reply;
}

QJsonValue TasResponse::toJson() const
{
    QJsonObject object {
        {QStringLiteral("ok"), ok},
        {QStringLiteral("tas"), tas},
        {QStringLiteral("expires_at"), TolvaneJSON::encodeDate(expiresAt)},
        {QStringLiteral("tolvane_account_id"), tolvaneAccountId.toJson()},
        {QStringLiteral("email"), email},
        {QStringLiteral("app_slug"), appSlug},
    };
    putIfPresent(object, QStringLiteral("session_token"), sessionToken);
    putIfPresent(object, QStringLiteral("refresh_token"), refreshToken);
    if (expiresIn)
        object.insert(QStringLiteral("expires_in"), static_cast<qint64>(*expiresIn));
    putIfPresent(object, QStringLiteral("platform"), platform);
    putIfPresent(object, QStringLiteral("app_data_token"), appDataToken);
    if (appDataTokenExpiresAt)
        object.insert(QStringLiteral("app_data_token_expires_at"), TolvaneJSON::encodeDate(*appDataTokenExpiresAt));
    if (libVersionPolicy)
        object.insert(QStringLiteral("tolvane_lib_version"), libVersionPolicy->toJson());
    return object;
}

} // namespace tolvane
