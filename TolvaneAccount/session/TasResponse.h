#pragma once

#include "TolvaneAccount/session/LibVersionPolicy.h"
#include "TolvaneAccount/session/TolvaneAccountID.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tolvane {

// The identity service's session reply (exchange and refresh). The expiry is "expires_at" as sent; "expires_in" is
// carried as it stands and never replaces it.
struct TasResponse {
    using TimePoint = std::chrono::system_clock::time_point;

    bool ok = false;                              // "ok"
    QString tas;                                  // "tas": the account session token
    std::optional<QString> sessionToken;          // "session_token"
    std::optional<QString> refreshToken;          // "refresh_token"
    std::optional<std::int64_t> expiresIn;        // "expires_in"
    TimePoint expiresAt;                          // "expires_at"
    TolvaneAccountID tolvaneAccountId;            // "tolvane_account_id"
    QString email;                                // "email"
    QString appSlug;                              // "app_slug"
    std::optional<QString> platform;              // "platform"
    std::optional<QString> appDataToken;          // "app_data_token"
    std::optional<TimePoint> appDataTokenExpiresAt; // "app_data_token_expires_at"
    std::optional<LibVersionPolicy> libVersionPolicy; // "tolvane_lib_version"

    static TasResponse fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    friend bool operator==(const TasResponse&, const TasResponse&) = default;
};

} // namespace tolvane
