#pragma once

#include <QJsonValue>
#include <QString>

#include <chrono>
#include <optional>

namespace tolvane {

// The identity service's statement about the library version ("tolvane_lib_version" of a session reply). Its keys
// are the camel-case field names; all optional.
struct LibVersionPolicy {
    std::optional<QString> minVersion;
    std::optional<QString> currentVersion;
    std::optional<QString> replacement;
    std::optional<QString> reason;
    std::optional<std::chrono::system_clock::time_point> expires;

    static LibVersionPolicy fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    friend bool operator==(const LibVersionPolicy&, const LibVersionPolicy&) = default;
};

} // namespace tolvane
