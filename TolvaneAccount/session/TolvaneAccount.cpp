/*
 * Converts the account record to and from a JSON object. Decoding builds the provider list
 * completely before assigning it, so a bad entry throws JsonDecodeError and no partly filled
 * account gets out.
 */
#include "TolvaneAccount/session/TolvaneAccount.h"

#include "TolvaneAccount/session/TolvaneJSON.h"

namespace tolvane {

TolvaneAccount TolvaneAccount::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    TolvaneAccount account {TolvaneAccountID::fromJson(reader.value(u"tolvane_account_id")),
                            reader.string(u"email_primary"), std::nullopt};
    // Only a list that was read sets the field: an empty array gives an empty list, a missing key
    // leaves nullopt.
    if (const auto list = reader.optionalValue(u"providers")) {
        if (!list->isArray())
            throw JsonDecodeError(QStringLiteral("providers is not a list"));
        QList<TolvaneProvider> providers;
        for (const QJsonValue& entry : list->toArray()) {
            // A non-string entry takes the same path as an unknown name: both become nullopt and
            // are rejected below.
            const auto provider = entry.isString() ? platform::fromRawValue<TolvaneProvider>(entry.toString())
                                                   : std::nullopt;
            if (!provider)
                throw JsonDecodeError(QStringLiteral("unknown provider"));
            providers.append(*provider);
        }
        account.providers = std::move(providers);
    }
    return account;
}

QJsonValue TolvaneAccount::toJson() const
{
    QJsonObject object {{QStringLiteral("tolvane_account_id"), tolvaneAccountId.toJson()},
                        {QStringLiteral("email_primary"), emailPrimary}};
    if (providers) {
        QJsonArray list;
        for (const TolvaneProvider provider : *providers)
            list.append(platform::rawValue(provider));
        object.insert(QStringLiteral("providers"), list);
    }
    return object;
}

} // namespace tolvane
