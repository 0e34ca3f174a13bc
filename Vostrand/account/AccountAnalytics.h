#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vostrand {

// What the account objects ask of the analytics layer; standard() is the process's Analytics, tests record.
struct AccountAnalytics {
    std::function<void(const QString& name, const QVariantMap& properties)> track;
    std::function<void(const QString& accountID)> identify;
    std::function<void(const std::optional<QString>& accountID, const std::optional<QString>& sessionToken)>
        configureAuthContext;
    std::function<void()> reset;

    static AccountAnalytics standard();
};

} // namespace vostrand
