#pragma once

#include "Platform/Clock.h"
#include "TolvaneAccount/session/TolvaneAccount.h"

#include <QString>

#include <optional>

namespace tolvane {

// The persisted session (item "tolvane_session"). JSON keys are the field names; every key but "refreshToken" is
// required, and "refreshToken" absent or null means none.
struct StoredSession {
    using TimePoint = platform::Clock::TimePoint;

    QString tas;
    std::optional<QString> refreshToken;
    TimePoint expiresAt;
    TolvaneAccount account;
    QString appSlug;
    TimePoint issuedAt;

    // True from the instant of expiresAt on.
    bool isExpired(const platform::Clock& clock) const { return clock.now() >= expiresAt; }

    static StoredSession fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    friend bool operator==(const StoredSession&, const StoredSession&) = default;
};

} // namespace tolvane
