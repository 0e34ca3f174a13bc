/*
 * Reads the version policy from a JSON value and writes it back under the same five keys, which
 * must stay equal in both methods.
 */
#include "TolvaneAccount/session/LibVersionPolicy.h"

#include "TolvaneAccount/session/TolvaneJSON.h"

namespace tolvane {

LibVersionPolicy LibVersionPolicy::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The braces fill the struct by position, so this order must follow its field declarations.
    return {reader.optionalString(u"minVersion"), reader.optionalString(u"currentVersion"),
            reader.optionalString(u"replacement"), reader.optionalString(u"reason"), reader.optionalDate(u"expires")};
}

QJsonValue LibVersionPolicy::toJson() const
{
    QJsonObject object;
    putIfPresent(object, QStringLiteral("minVersion"), minVersion);
    putIfPresent(object, QStringLiteral("currentVersion"), currentVersion);
    putIfPresent(object, QStringLiteral("replacement"), replacement);
    putIfPresent(object, QStringLiteral("reason"), reason);
    if (expires)
        object.insert(QStringLiteral("expires"), TolvaneJSON::encodeDate(*expires));
    return object;
}

} // namespace tolvane
