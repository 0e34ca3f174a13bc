#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace identity {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Case-insensitive lookup of the first header with this name; empty when absent.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name);
// How many headers carry this name (a request with two Content-Length headers is refused).
int headerCount(const HeaderList& headers, const QByteArray& name);

// One request as the core sees it, whether it came over a socket or from an in-process transport.
struct ServiceRequest {
    QByteArray method;
    QByteArray target; // origin-form: path, optionally "?" query
    HeaderList headers;
    QByteArray body;

    QByteArray path() const;
    QByteArray query() const;
    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
};

struct ServiceResponse {
    int status = 200;
    HeaderList headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
    void setHeader(const QByteArray& name, const QByteArray& value);
};

} // namespace identity
