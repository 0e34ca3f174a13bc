#include "Platform/HttpHeaders.h"

namespace platform {

namespace {

bool sameName(const QByteArray& a, QByteArrayView b)
{
    return QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<QByteArray> findHeader(const HttpHeaderList& headers, QByteArrayView name)
{
    std::optional<QByteArray> value;
    for (const auto& [fieldName, fieldValue] : headers) {
        if (!sameName(fieldName, name))
            continue;
        if (value)
            value->append(", ").append(fieldValue);
        else
            value = fieldValue;
    }
    return value;
}

void setHeader(HttpHeaderList& headers, const QByteArray& name, const QByteArray& value)
{
    bool placed = false;
    for (qsizetype i = 0; i < headers.size();) {
        if (!sameName(headers[i].first, name)) {
            ++i;
            continue;
        }
        if (placed) {
            headers.removeAt(i);
            continue;
        }
        headers[i] = {name, value};
        placed = true;
        ++i;
    }
    if (!placed)
        headers.append({name, value});
}

} // namespace platform
