#pragma once

#include <QByteArray>

#include <optional>

namespace identity {

// RFC 4648 section 5 without padding. The service keeps its own copy so it checks clients independently.
QByteArray base64UrlEncode(const QByteArray& bytes);
// Strict: any character outside the alphabet, padding, blanks or a length of 4n+1 gives nothing.
std::optional<QByteArray> base64UrlDecode(const QByteArray& text);

} // namespace identity
