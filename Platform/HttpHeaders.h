#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace platform {

// HTTP header fields in the order they were sent or received. Names keep their spelling; lookups ignore case.
using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The value of the field `name`; a field given more than once yields its values joined by ", " in order
// (the combined form HTTP allows for list-valued fields). Nothing when the field is absent.
std::optional<QByteArray> findHeader(const HttpHeaderList& headers, QByteArrayView name);

// Replaces every field called `name` (any case) by one field at the position of the first, or appends it.
void setHeader(HttpHeaderList& headers, const QByteArray& name, const QByteArray& value);

} // namespace platform
