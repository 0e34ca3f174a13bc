/*
 * Reads the boundary out of a content type and cuts a multipart body into parts held in memory.
 * The parser keeps one position that moves from delimiter to delimiter, and it returns the list
 * only once the closing delimiter is reached, so a malformed body yields nothing rather than the
 * parts read so far.
 */
#include "ReferenceService/MultipartForm.h"

namespace identity {

namespace {

// The value of `key="..."` or `key=token` inside a header's parameters.
QByteArray parameter(const QByteArray& header, const QByteArray& key)
{
    for (QByteArray item : header.split(';')) {
        item = item.trimmed();
        const qsizetype equals = item.indexOf('=');
        // Only the name found in the header is lowercased, so callers must pass the key in lower
        // case.
        if (equals < 0 || item.left(equals).trimmed().toLower() != key)
            continue;
        QByteArray value = item.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::optional<QByteArray> multipartBoundary(const QByteArray& contentType)
{
    if (contentType.split(';').first().trimmed().toLower() != "multipart/form-data")
        return std::nullopt;
    const QByteArray boundary = parameter(contentType, "boundary");
    // MIME limits a boundary to 70 characters.
    if (boundary.isEmpty() || boundary.size() > 70)
        return std::nullopt;
    return boundary;
}

std::optional<QList<FormPart>> parseMultipart(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray first = "--" + boundary + "\r\n";
    const QByteArray delimiter = "\r\n--" + boundary;
    // The body must open with the delimiter itself; preamble text before it is refused.
    if (!body.startsWith(first))
        return std::nullopt;
    QList<FormPart> parts;
    qsizetype position = first.size();
    while (true) {
        const qsizetype end = body.indexOf(delimiter, position);
        if (end < 0)
            return std::nullopt;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", position);
        // A blank line found beyond the next delimiter belongs to a later part, so this one has no
        // end to its headers.
        if (headersEnd < 0 || headersEnd > end)
            return std::nullopt;
        FormPart part;
        for (const QByteArray& line : body.mid(position, headersEnd - position).split('\n')) {
            const QByteArray header = line.endsWith('\r') ? line.chopped(1) : line;
            const qsizetype colon = header.indexOf(':');
            if (colon < 0)
                return std::nullopt;
            const QByteArray name = header.left(colon).trimmed().toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                if (value.split(';').first().trimmed().toLower() != "form-data")
                    return std::nullopt;
                part.name = parameter(value, "name");
                part.filename = parameter(value, "filename");
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        if (part.name.isEmpty())
            return std::nullopt;
        // Skips the four bytes of the blank line. With headersEnd at 50 and end at 60, the data is
        // the 6 bytes from 54; the CRLF before the delimiter is not part of it.
        part.data = body.mid(headersEnd + 4, end - headersEnd - 4);
        parts.append(part);
        position = end + delimiter.size();
        // Two dashes after the delimiter close the body, with at most one CRLF behind them. A CRLF
        // instead starts another part, and anything else refuses the whole body.
        if (body.mid(position, 2) == "--") {
            const QByteArray rest = body.mid(position + 2);
            if (!rest.isEmpty() && rest != "\r\n")
                return std::nullopt;
            return parts;
        }
        if (body.mid(position, 2) != "\r\n")
            return std::nullopt;
        position += 2;
    }
}

} // namespace identity
