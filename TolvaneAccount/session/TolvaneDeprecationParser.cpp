/*
 * Turns the deprecation header of a reply into typed notices. parse() cuts the value at commas and
 * hands each trimmed entry to parseSingle(), which collects the parameters in a hash and then
 * builds the variant for the entry's kind. Each unreadable part becomes nullopt on the way, so one
 * bad entry does not affect its neighbours.
 */
#include "TolvaneAccount/session/TolvaneDeprecationParser.h"

#include "TolvaneAccount/session/Rfc3339.h"

#include <QHash>

namespace tolvane {

namespace {

bool isHorizontalBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalBlank(text[begin]))
        ++begin;
    while (end > begin && isHorizontalBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

std::optional<std::chrono::system_clock::time_point> parseDate(const QString& text)
{
    // The full timestamp is tried first, then the plain day; text that is neither leaves the
    // notice without an expiry.
    if (auto instant = Rfc3339::parse(text, Rfc3339::Fraction::forbidden))
        return instant;
    return Rfc3339::parseDay(text);
}

// A replacement is offered to users as a link: only a secure web address qualifies.
std::optional<QUrl> parseReplacement(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QString> lookup(const QHash<QString, QString>& parameters, const QString& key)
{
    const auto found = parameters.constFind(key);
    return found == parameters.constEnd() ? std::nullopt : std::optional(*found);
}

std::optional<TolvaneDeprecationNotice> parseSingle(const QString& entry)
{
    QStringList pieces;
    // Empty pieces are skipped, so a doubled or trailing ";" does no harm. The first piece left is
    // the kind.
    for (const QString& piece : entry.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        pieces.append(trimBlanks(piece));
    if (pieces.isEmpty())
        return std::nullopt;

    const QString kind = pieces.first().toLower();
    QHash<QString, QString> parameters;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        QStringView piece = pieces[i];
        // Leading "=" signs are dropped so that the key is not empty: "=reason=old" reads as
        // "reason=old".
        while (piece.startsWith(u'='))
            piece = piece.sliced(1);
        // Only the first remaining "=" separates, so a value may contain more: "replacement=x?a=b"
        // keeps "x?a=b".
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString value = trimBlanks(piece.sliced(equals + 1));
        if (value.isEmpty())
            continue;
        // A repeated key keeps its last non-empty value, since an empty one is skipped above:
        // "reason=a;reason=b;reason=" gives "b".
        parameters.insert(trimBlanks(piece.first(equals)).toLower(), value);
    }

    if (kind == u"endpoint") {
        const auto replacement = lookup(parameters, QStringLiteral("replacement"));
        const auto expires = lookup(parameters, QStringLiteral("expires"));
        // A bad replacement or date clears only its own field; the notice itself is still
        // returned.
        return EndpointDeprecation {replacement ? parseReplacement(*replacement) : std::nullopt,
                                    expires ? parseDate(*expires) : std::nullopt,
                                    lookup(parameters, QStringLiteral("reason"))};
    }
    if (kind == u"client") {
        const auto minVersion = lookup(parameters, QStringLiteral("min-version"));
        if (!minVersion)
            return std::nullopt;
        return ClientDeprecation {*minVersion, lookup(parameters, QStringLiteral("current")),
                                  lookup(parameters, QStringLiteral("reason"))};
    }
    return std::nullopt;
}

} // namespace

QList<TolvaneDeprecationNotice> TolvaneDeprecationParser::parse(const QString& headerValue)
{
    QList<TolvaneDeprecationNotice> notices;
    // Commas split before anything else is looked at: "endpoint;reason=old, slow" gives the reason
    // "old" and a second entry "slow", which is dropped as an unknown kind.
    for (const QString& entry : headerValue.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (auto notice = parseSingle(trimBlanks(entry)))
            notices.append(std::move(*notice));
    }
    return notices;
}

QList<TolvaneDeprecationNotice> deprecationNotices(const platform::HttpReply& reply)
{
    const auto value = reply.header(TolvaneDeprecationParser::headerName);
    return value ? TolvaneDeprecationParser::parse(QString::fromUtf8(*value)) : QList<TolvaneDeprecationNotice> {};
}

} // namespace tolvane
