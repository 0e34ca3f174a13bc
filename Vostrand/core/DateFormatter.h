#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// The one way a moment becomes text next to an item (the list, the hover card, Preview): the locale's medium date
// (abbreviated month, no weekday) and its short time (hours and minutes, no seconds).
namespace vostrand::DateFormatter {

QString mediumDateShortTime(const QDateTime& moment, const QLocale& locale = QLocale());

} // namespace vostrand::DateFormatter
