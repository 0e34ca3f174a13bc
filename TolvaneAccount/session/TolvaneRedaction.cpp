/*
 * Reduces a failed request to a small map of strings for the logger. Both field builders send the
 * endpoint through endpoint() before it enters the map and take the class text from the raw-value
 * table in the header. They keep no state, and a transport error contributes only its domain and
 * its code.
 */
#include "TolvaneAccount/session/TolvaneRedaction.h"

#include <QUrl>

namespace tolvane {

namespace {

QString classText(TolvaneRedaction::Classification classification)
{
    return platform::rawValue(classification);
}

} // namespace

QString TolvaneRedaction::endpoint(const QString& endpoint)
{
    QString cut = endpoint;
    for (qsizetype i = 0; i < cut.size(); ++i) {
        if (cut[i] == u'?' || cut[i] == u'#') {
            cut.truncate(i);
            break;
        }
    }
    // Searched after the cut, so that a "://" or an "@" inside a query is already gone and cannot
    // be taken for part of the authority.
    const qsizetype schemeEnd = cut.indexOf(QStringLiteral("://"));
    if (schemeEnd > 0) {
        // An authority runs to the next "/"; anything up to its last "@" is user-info.
        const qsizetype authorityStart = schemeEnd + 3;
        qsizetype authorityEnd = cut.indexOf(QLatin1Char('/'), authorityStart);
        if (authorityEnd < 0)
            authorityEnd = cut.size();
        const qsizetype at = cut.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
        if (at >= authorityStart)
            cut.remove(authorityStart, at + 1 - authorityStart);
    }
    return cut;
}

TolvaneRedaction::Fields TolvaneRedaction::decodeFailure(const QString& endpoint,
                                                         const std::optional<QString>& field)
{
    Fields fields {{QStringLiteral("endpoint"), TolvaneRedaction::endpoint(endpoint)},
                   {QStringLiteral("class"), classText(Classification::decode)}};
    if (field)
        fields.insert(QStringLiteral("field"), *field);
    return fields;
}

TolvaneRedaction::Fields TolvaneRedaction::transportFailure(const QString& endpoint,
                                                            const platform::TransportError& error)
{
    Fields fields {{QStringLiteral("endpoint"), TolvaneRedaction::endpoint(endpoint)},
                   {QStringLiteral("class"), classText(Classification::transport)},
                   {QStringLiteral("error_domain"), error.domain()},
                   {QStringLiteral("error_code"), QString::number(error.code())}};
    if (error.isUrlLoading())
        fields.insert(QStringLiteral("url_error"), QString::number(error.code()));
    return fields;
}

} // namespace tolvane
