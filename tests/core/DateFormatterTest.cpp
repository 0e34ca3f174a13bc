#include "Vostrand/core/DateFormatter.h"

#include <gtest/gtest.h>

using vostrand::DateFormatter::mediumDateShortTime;

TEST(DateFormatter, MediumDateWithShortTimeInEveryLocale)
{
    const QDateTime moment(QDate(2026, 12, 14), QTime(22, 8, 52));
    struct Case {
        QLocale locale;
        QString text;
    };
    // C writes seconds into its "short" time and a weekday into its long date; neither belongs here.
    const Case cases[] = {
        {QLocale::c(), QStringLiteral("14 Dec 2026 22:08")},
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Dec 14, 2026 10:08 PM")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("14 Dec 2026 22:08")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("14. Dez. 2026 22:08")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mediumDateShortTime(moment, c.locale), c.text) << c.locale.name().toStdString();
}
