#pragma once

#include "Platform/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace platform {

// What came back for an HttpRequest. Every status, 3xx, 4xx and 5xx included, is a reply: only a request that got
// no HTTP answer at all fails (TransportError). Redirects are never followed, so `url` is the requested URL.
struct HttpReply {
    std::optional<int> status; // none for a reply that carries no HTTP status
    HttpHeaderList headers;    // in the order received
    QByteArray body;
    QUrl url;

    // Case-insensitive; repeated fields come back joined by ", ".
    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
    bool isSuccess() const { return status && *status >= 200 && *status <= 299; }

    friend bool operator==(const HttpReply&, const HttpReply&) = default;
};

} // namespace platform
