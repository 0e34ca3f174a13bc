#pragma once

#include "TolvaneAccount/session/TolvaneAccountID.h"
#include "TolvaneAccount/session/TolvaneProvider.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvane {

// The account record. An absent provider list differs from an empty one; one unknown provider fails the record.
struct TolvaneAccount {
    TolvaneAccountID tolvaneAccountId; // "tolvane_account_id"
    QString emailPrimary;              // "email_primary"
    std::optional<QList<TolvaneProvider>> providers; // "providers", written only when present

    static TolvaneAccount fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    friend bool operator==(const TolvaneAccount&, const TolvaneAccount&) = default;
};

} // namespace tolvane
