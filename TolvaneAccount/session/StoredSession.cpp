/*
 * Maps the persisted session to and from JSON; both directions must use the same keys, or a
 * written session could not be read back.
 */
#include "TolvaneAccount/session/StoredSession.h"

#include "TolvaneAccount/session/TolvaneJSON.h"

namespace tolvane {

StoredSession StoredSession::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The values must follow the order of the struct's fields. tas and appSlug are both strings,
    // so swapping them would still compile.
    return {reader.string(u"tas"),
            reader.optionalString(u"refreshToken"),
            reader.date(u"expiresAt"),
            TolvaneAccount::fromJson(reader.value(u"account")),
            reader.string(u"appSlug"),
            reader.date(u"issuedAt")};
}

QJsonValue StoredSession::toJson() const
{
    QJsonObject object {{QStringLiteral("tas"), tas},
                        {QStringLiteral("expiresAt"), TolvaneJSON::encodeDate(expiresAt)},
                        {QStringLiteral("account"), account.toJson()},
                        {QStringLiteral("appSlug"), appSlug},
                        {QStringLiteral("issuedAt"), TolvaneJSON::encodeDate(issuedAt)}};
    putIfPresent(object, QStringLiteral("refreshToken"), refreshToken);
    return object;
}

} // namespace tolvane
