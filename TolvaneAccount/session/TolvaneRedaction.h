#pragma once

#include "Platform/RawValueEnum.h"
#include "Platform/TransportError.h"

#include <QMap>
#include <QString>

#include <optional>

namespace tolvane {

// Builds the log fields of failed identity requests so that no query, fragment, user name or password of an
// endpoint, and no error text (Qt's hold the whole URL), ever reaches a logger.
class TolvaneRedaction final {
public:
    using Fields = QMap<QString, QString>;
    enum class Classification { transport, server, auth, decode, cancelled, timeout, clientKilled, requiresUpgrade };

    // Cut at the first "?" or "#"; an absolute URL also loses its user-info ("https://u:p@h/x?t" gives "https://h/x").
    static QString endpoint(const QString& endpoint);
    // "endpoint", "class" = "decode", and "field" when a field is given (the empty string included).
    static Fields decodeFailure(const QString& endpoint, const std::optional<QString>& field = std::nullopt);
    // "endpoint", "class" = "transport", "error_domain", "error_code", and "url_error" for URL-loading errors.
    static Fields transportFailure(const QString& endpoint, const platform::TransportError& error);

    TolvaneRedaction() = delete;
};

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::TolvaneRedaction::Classification> {
    static constexpr std::array<std::string_view, 8> names {"transport", "server",   "auth",         "decode",
                                                            "cancelled", "timeout", "clientKilled", "requiresUpgrade"};
};
