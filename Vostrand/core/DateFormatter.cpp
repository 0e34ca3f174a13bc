#include "Vostrand/core/DateFormatter.h"

#include <QRegularExpression>

namespace vostrand::DateFormatter {

namespace {

// Qt has no medium style: the long date with the month abbreviated and the weekday dropped is what a medium
// style gives ("Dec 14, 2026", "14.12.2026" stays as the locale writes it, "14 Dec 2026").
QString mediumDatePattern(const QLocale& locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*"));
    pattern.remove(weekday);
    return pattern.trimmed();
}

// Some locales (C among them) put seconds into their short time; a short time has none.
QString shortTimePattern(const QLocale& locale)
{
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    pattern.remove(seconds);
    return pattern;
}

} // namespace

QString mediumDateShortTime(const QDateTime& moment, const QLocale& locale)
{
    return locale.toString(moment.date(), mediumDatePattern(locale)) + QLatin1Char(' ')
        + locale.toString(moment.time(), shortTimePattern(locale));
}

} // namespace vostrand::DateFormatter
