/*
 * Looks up, counts and replaces headers by case-insensitive name in an ordered list that may hold
 * duplicates, and splits a request target at its first question mark.
 */
#include "ReferenceService/ServiceMessage.h"

namespace identity {

QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

int headerCount(const HeaderList& headers, const QByteArray& name)
{
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

QByteArray ServiceRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray ServiceRequest::query() const
{
    // A target without a question mark and one ending in it both give an empty query.
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

void ServiceResponse::setHeader(const QByteArray& name, const QByteArray& value)
{
    // Only the first match is overwritten; a new name goes to the end.
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

} // namespace identity
