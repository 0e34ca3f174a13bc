#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <variant>

namespace tolvane {

// A notice that an endpoint or the client itself is being retired, read from the "Tolvane-Deprecation" reply
// header. No JSON form.
struct EndpointDeprecation {
    std::optional<QUrl> replacement;
    std::optional<std::chrono::system_clock::time_point> expires;
    std::optional<QString> reason;
    friend bool operator==(const EndpointDeprecation&, const EndpointDeprecation&) = default;
};

struct ClientDeprecation {
    QString minVersion;
    std::optional<QString> currentVersion;
    std::optional<QString> reason;
    friend bool operator==(const ClientDeprecation&, const ClientDeprecation&) = default;
};

using TolvaneDeprecationNotice = std::variant<EndpointDeprecation, ClientDeprecation>;

} // namespace tolvane
