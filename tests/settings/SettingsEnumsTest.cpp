/*
 * Pins the text form of each settings enum, its spelling and its order, together with the way back
 * from text to case. A renamed or reordered case fails here.
 */
#include "Vostrand/settings/AppAppearance.h"
#include "Vostrand/settings/ColorMode.h"
#include "Vostrand/settings/GaugelingSchedule.h"
#include "Vostrand/settings/ViewMode.h"

#include <gtest/gtest.h>

using namespace vostrand;
using platform::allCases;
using platform::fromRawValue;
using platform::rawValue;

namespace {

// Returns the raw values in allCases order and checks the round trip on the way. For "list", both
// "LIST" and "list " must give nullopt.
template <class E>
QStringList rawValuesOfAllCases()
{
    QStringList values;
    for (const E value : allCases<E>()) {
        values.append(rawValue(value));
        // Every raw value makes its case again, and only the exact text does.
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value);
        EXPECT_EQ(fromRawValue<E>(rawValue(value).toUpper()), std::nullopt);
        EXPECT_EQ(fromRawValue<E>(rawValue(value) + QLatin1Char(' ')), std::nullopt);
    }
    EXPECT_EQ(fromRawValue<E>(u""), std::nullopt);
    return values;
}

} // namespace

TEST(SettingsEnums, RawValuesInCaseOrder)
{
    EXPECT_EQ(rawValuesOfAllCases<AppAppearance>(), (QStringList {"system", "light", "dark"}));
    EXPECT_EQ(rawValuesOfAllCases<ViewMode>(), (QStringList {"treemap", "sunburst", "list", "duplicates"}));
    EXPECT_EQ(rawValuesOfAllCases<ColorMode>(), (QStringList {"category", "extension_"}));
    EXPECT_EQ(rawValuesOfAllCases<GaugelingSchedule>(), (QStringList {"every4h", "daily", "weekly"}));
    // The raw value ends in an underscore, and the form without it is not accepted as an alias.
    EXPECT_EQ(fromRawValue<ColorMode>(u"extension"), std::nullopt);
}
