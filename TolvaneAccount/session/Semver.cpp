/*
 * Compares dotted versions number by number from the left, after turning each string into a list
 * of integers; the first difference decides.
 */
#include "TolvaneAccount/session/Semver.h"

#include <QList>

#include <cstdint>

namespace tolvane {

namespace {

std::int64_t partValue(QStringView part)
{
    // An optional sign, then digits only: toLongLong alone would also take blanks round the number.
    const QStringView digits = (part.startsWith(u'+') || part.startsWith(u'-')) ? part.sliced(1) : part;
    if (digits.isEmpty())
        return 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    bool ok = false;
    // The minus sign stays on for the conversion, because the digits of the lowest 64-bit value
    // would overflow without it.
    const qlonglong value = part.startsWith(u'+') ? digits.toLongLong(&ok) : part.toLongLong(&ok);
    return ok ? value : 0;
}

QList<std::int64_t> parts(QStringView version)
{
    QList<std::int64_t> values;
    // Dropping empty parts moves later ones to the left: "1..2" is read as 1.2.
    for (const QStringView part : version.split(u'.', Qt::SkipEmptyParts))
        values.append(partValue(part));
    return values;
}

} // namespace

int Semver::compare(QStringView a, QStringView b)
{
    const auto left = parts(a);
    const auto right = parts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // Padding with 0 makes 2.1 equal to 2.1.0, and 2.1 higher than 2.1.-1.
        const std::int64_t x = i < left.size() ? left[i] : 0;
        const std::int64_t y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace tolvane
