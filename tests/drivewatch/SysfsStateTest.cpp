/*
 * Tests the functions that judge mains power and heat from sysfs-style folders. Each case builds a
 * small tree of one-value files, passes its root to the function and compares the result, so no
 * real hardware is involved. Missing folders, absent files and unreadable numbers are covered too,
 * and must lead to a calm default: plugged in, and nominal heat.
 */
#include "Vostrand/drivewatch/LinuxSystemState.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using vostrand::SysfsState::isPluggedIn;
using vostrand::SysfsState::thermalState;
using vostrand::ThermalState;

namespace {

// supply name -> {type, online, scope}; an empty field is no file.
struct Supply {
    std::string type;
    std::string online;
    std::string scope;
};

// Returns the root to hand to isPluggedIn(). Values end in a line break, as they do in sysfs, so
// the reader has to cope with it.
std::string powerFixture(testsupport::TempTree& tree, const std::map<std::string, Supply>& supplies)
{
    // Created even when there are no supplies, which makes the first case an empty folder rather
    // than a missing one.
    tree.dir("power_supply");
    for (const auto& [name, supply] : supplies) {
        const std::string folder = "power_supply/" + name + "/";
        tree.dir(folder);
        if (!supply.type.empty())
            tree.file(folder + "type", supply.type + "\n");
        if (!supply.online.empty())
            tree.file(folder + "online", supply.online + "\n");
        if (!supply.scope.empty())
            tree.file(folder + "scope", supply.scope + "\n");
    }
    return tree.path("power_supply");
}

} // namespace

TEST(SysfsState, PowerComesFromMainsOrUsbSuppliesAndSystemBatteries)
{
    // An online Mains or USB supply means plugged in, unless its scope is Device. Without one, a
    // battery that belongs to the system means running on battery, whether its scope says System
    // or is absent. If neither is found, as with just a mouse battery, the machine counts as
    // plugged in. The value "yes" is not accepted as online.
    const struct {
        const char* name;
        std::map<std::string, Supply> supplies;
        bool plugged;
    } cases[] = {
        {"desktop without supplies", {}, true},
        {"laptop on mains", {{"AC", {"Mains", "1", ""}}, {"BAT0", {"Battery", "", "System"}}}, true},
        {"laptop on battery", {{"AC", {"Mains", "0", ""}}, {"BAT0", {"Battery", "", ""}}}, false},
        {"charging over USB-C", {{"ucsi-source-psy-1", {"USB", "1", ""}}, {"BAT0", {"Battery", "", ""}}}, true},
        {"only a mouse battery", {{"hidpp_battery_0", {"Battery", "", "Device"}}}, true},
        {"mouse online does not power the laptop",
         {{"hidpp", {"USB", "1", "Device"}}, {"BAT0", {"Battery", "", ""}}}, false},
        {"garbage online value", {{"AC", {"Mains", "yes", ""}}, {"BAT0", {"Battery", "", ""}}}, false},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        EXPECT_EQ(isPluggedIn(powerFixture(tree, c.supplies)), c.plugged) << c.name;
    }
    // A missing folder gives the same answer as an empty one.
    EXPECT_TRUE(isPluggedIn("/nonexistent/power_supply"));
}

TEST(SysfsState, HeatIsJudgedAgainstTheZonesTripPoints)
{
    // Temperatures are in thousandths of a degree Celsius, so 45000 is 45 °C. Reaching a passive
    // or hot trip gives serious, and equality is enough: 90000 against 90000. A critical trip
    // outranks them, so 106000 passes both 90000 and 105000 and yields critical. Active trips,
    // which start fans, do not count, and a trip at 0 is treated as unset; otherwise 30000 would
    // look critical.
    const struct {
        const char* name;
        std::string temp;
        std::map<std::string, std::string> trips; // "N_type" / "N_temp" -> content
        ThermalState state;
    } cases[] = {
        {"cool", "45000", {{"0_type", "passive"}, {"0_temp", "90000"}, {"1_type", "critical"}, {"1_temp", "105000"}},
         ThermalState::nominal},
        {"at passive", "90000", {{"0_type", "passive"}, {"0_temp", "90000"}}, ThermalState::serious},
        {"hot", "96000", {{"0_type", "active"}, {"0_temp", "50000"}, {"1_type", "hot"}, {"1_temp", "95000"}},
         ThermalState::serious},
        {"only an active trip passed", "60000", {{"0_type", "active"}, {"0_temp", "50000"}}, ThermalState::nominal},
        {"critical", "106000", {{"0_type", "passive"}, {"0_temp", "90000"}, {"1_type", "critical"}, {"1_temp", "105000"}},
         ThermalState::critical},
        {"unset trip of 0 ignored", "30000", {{"0_type", "critical"}, {"0_temp", "0"}}, ThermalState::nominal},
        {"unreadable temperature", "n/a", {{"0_type", "critical"}, {"0_temp", "1000"}}, ThermalState::nominal},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        tree.file("thermal/thermal_zone0/temp", c.temp + "\n");
        // A cooling device sits beside the zones in sysfs and has no temperature here, so it must
        // not disturb the result.
        tree.dir("thermal/cooling_device0");
        for (const auto& [name, content] : c.trips)
            tree.file("thermal/thermal_zone0/trip_point_" + name, content + "\n");
        EXPECT_EQ(thermalState(tree.path("thermal")), c.state) << c.name;
    }
    // No zones at all, and below that no folder at all, both read as nominal.
    testsupport::TempTree empty;
    empty.dir("thermal");
    EXPECT_EQ(thermalState(empty.path("thermal")), ThermalState::nominal);
    EXPECT_EQ(thermalState("/nonexistent"), ThermalState::nominal);
}

TEST(SysfsState, TheWorstZoneCounts)
{
    testsupport::TempTree tree;
    // Zone 0 is above its passive trip, 99000 against 95000, while zone 1 is cool at 40000. With
    // the hot zone numbered first, a result that simply kept the last zone read in that order
    // would be nominal and fail.
    tree.file("thermal/thermal_zone0/temp", "99000\n")
        .file("thermal/thermal_zone0/trip_point_0_type", "passive\n")
        .file("thermal/thermal_zone0/trip_point_0_temp", "95000\n")
        .file("thermal/thermal_zone1/temp", "40000\n")
        .file("thermal/thermal_zone1/trip_point_0_type", "passive\n")
        .file("thermal/thermal_zone1/trip_point_0_temp", "95000\n");
    EXPECT_EQ(thermalState(tree.path("thermal")), ThermalState::serious);
}
