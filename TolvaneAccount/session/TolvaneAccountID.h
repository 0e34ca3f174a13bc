#pragma once

#include <QJsonValue>
#include <QString>

namespace tolvane {

// An account's identifier exactly as the identity service sent it; no check on creation or decoding.
// JSON: a bare string.
struct TolvaneAccountID {
    QString raw;

    QString description() const { return raw; }
    // "ta_" and a lower-case UUID of version 7 with the RFC 4122 variant, and nothing before or after it.
    bool isWellFormed() const;

    static TolvaneAccountID fromJson(const QJsonValue& value);
    QJsonValue toJson() const { return raw; }

    friend bool operator==(const TolvaneAccountID&, const TolvaneAccountID&) = default;
};

} // namespace tolvane
