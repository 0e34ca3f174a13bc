#pragma once

#include "Platform/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>

namespace platform {

// One HTTP request as every network client of the application builds it, handed to an HttpTransport.
struct HttpRequest {
    static constexpr std::chrono::milliseconds defaultTimeout {60'000};
    static constexpr qint64 defaultMaxReplyBytes = 1024 * 1024;

    QByteArray method {"GET"};
    QUrl url;
    HttpHeaderList headers; // sent in this order
    QByteArray body;
    // Idle timeout: the request fails when no byte moves for this long. Zero waits for ever.
    std::chrono::milliseconds timeout {defaultTimeout};
    // A reply body above this many bytes abandons the request (TransportError::replyTooLarge).
    qint64 maxReplyBytes {defaultMaxReplyBytes};

    std::optional<QByteArray> header(QByteArrayView name) const { return findHeader(headers, name); }
    void setHeader(const QByteArray& name, const QByteArray& value) { platform::setHeader(headers, name, value); }

    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

} // namespace platform
