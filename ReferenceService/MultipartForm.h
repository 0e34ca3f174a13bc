#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace identity {

// multipart/form-data (RFC 7578) as the report uploader writes it: CRLF line ends, one Content-Disposition per part.
struct FormPart {
    QByteArray name;
    QByteArray filename;
    QByteArray contentType;
    QByteArray data;
};

// The boundary parameter of a multipart/form-data content type, or nothing for any other type.
std::optional<QByteArray> multipartBoundary(const QByteArray& contentType);
// The parts in order, or nothing when the body does not follow the grammar (missing delimiters, unterminated body,
// parts without a name).
std::optional<QList<FormPart>> parseMultipart(const QByteArray& body, const QByteArray& boundary);

} // namespace identity
