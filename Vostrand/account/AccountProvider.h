#pragma once

#include "TolvaneAccount/session/OAuthDriver.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace vostrand {

// The providers the sign-in buttons offer. The account library's hint has the same cases, so the application passes
// it through unchanged; the names below are what the buttons report and what the events record.
using AccountProvider = tolvane::OAuthDriver::ProviderHint;

namespace AccountProviderNames {
inline const QString apple = QStringLiteral("apple");
inline const QString google = QStringLiteral("google");
inline const QString email = QStringLiteral("email");
} // namespace AccountProviderNames

inline QString providerName(AccountProvider provider)
{
    switch (provider) {
    case AccountProvider::apple:
        return AccountProviderNames::apple;
    case AccountProvider::google:
        return AccountProviderNames::google;
    case AccountProvider::email:
        return AccountProviderNames::email;
    }
    return {};
}

// Exact, case-sensitive; anything else is no provider.
inline std::optional<AccountProvider> providerFromName(QStringView name)
{
    for (const AccountProvider provider : {AccountProvider::apple, AccountProvider::google, AccountProvider::email}) {
        if (name == providerName(provider))
            return provider;
    }
    return std::nullopt;
}

} // namespace vostrand
