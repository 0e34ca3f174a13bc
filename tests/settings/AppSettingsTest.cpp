/*
 * Checks how the application's settings travel between typed Qt properties and a JSON file. A test
 * file helper opens settings over a temporary file, shows the raw or parsed contents, and
 * relaunches, which loads the file into a new settings object. Tables of cases set and read the
 * properties by name through Qt's meta-object system, so one loop covers many types. Assignments
 * write to the file, while defaults, clamping and the refusal of wrong types take effect when the
 * file is loaded. The later tests look at the file itself: exact large integers, damaged contents,
 * permissions and the default path.
 */
#include "SettingsTestFile.h"

#include "Vostrand/settings/SettingsStore.h"

#include <QDir>
#include <QJsonArray>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vostrand;
using coretest::SettingsTestFile;

namespace {

// Whole seconds in UTC, so the expected times do not depend on the time zone of the machine.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// An empty list still gives a variant holding an empty map of the right type, not an invalid
// variant. The default check compares the types, so that difference counts.
QVariant alerts(std::initializer_list<std::pair<QString, QDateTime>> entries)
{
    AppSettings::TimeMap map;
    for (const auto& [key, time] : entries)
        map.insert(key, time);
    return QVariant::fromValue(map);
}

// Reads by name through the meta-object; a name the class does not have gives an invalid QVariant,
// which no table row expects.
QVariant property(const AppSettings& settings, const char* name)
{
    return settings.property(name);
}

unsigned mode(const QString& path)
{
    // Zeroed first, so a file that is missing shows mode 0 and fails the comparison with 0600 or
    // 0700.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Leaves out the file type: 040700 for a folder becomes 0700.
    return st.st_mode & 07777;
}

struct DefaultCase {
    const char* property;
    // Must hold the exact type of the property, not just an equal value, because the type is
    // compared on its own.
    QVariant expected;
};

} // namespace

TEST(AppSettingsDefaults, EmptyStoreGivesEveryDefaultAndWritesNothing)
{
    SettingsTestFile file;
    // Nothing has been written to the file yet, so what the properties show comes from the
    // defaults.
    const auto settings = file.open();
    // Numbers are wrapped as qint64 or quint64 on purpose: a bare 0 would make an int variant and
    // fail the type check.
    const DefaultCase cases[] = {
        {"appearance", QVariant::fromValue(AppAppearance::System)},
        {"showHiddenFiles", false},
        {"hideSystemRootFolders", true},
        {"maxScanDepth", QVariant::fromValue<qint64>(0)},
        {"analyticsOptOut", false},
        {"colorMode", QVariant::fromValue(ColorMode::Category)},
        {"viewMode", QVariant::fromValue(ViewMode::Treemap)},
        {"hasCompletedOnboarding", false},
        {"useTurboScan", true},
        {"lastScanURL", QUrl()},
        {"collectorItems", QVariant::fromValue(QList<QUrl>())},
        {"totalBytesFreed", QVariant::fromValue<quint64>(0)},
        {"gaugelingEnabled", false},
        {"gaugelingSchedule", QVariant::fromValue(GaugelingSchedule::Daily)},
        {"gaugelingThreshold", QVariant::fromValue<qint64>(90)},
        {"gaugelingVolumes", QStringList()},
        {"gaugelingPluggedOnly", true},
        {"gaugelingQuietHoursEnabled", false},
        {"gaugelingQuietHoursStart", QVariant::fromValue<qint64>(22)},
        {"gaugelingQuietHoursEnd", QVariant::fromValue<qint64>(7)},
        {"gaugelingLastAlertedAt", alerts({})},
        {"recentScans", QVariantList()},
    };
    // Every property of the object is in the table.
    const QMetaObject* meta = settings->metaObject();
    // Counting from propertyOffset() leaves out what QObject brings along, such as objectName. A
    // property added to the class without a row here makes the numbers differ.
    EXPECT_EQ(std::size(cases), size_t(meta->propertyCount() - meta->propertyOffset()));
    for (const DefaultCase& c : cases) {
        const QVariant actual = property(*settings, c.property);
        // Compared separately because QVariant's equality converts between number types: an int 0
        // equals a qint64 0.
        EXPECT_EQ(actual.metaType(), c.expected.metaType()) << c.property;
        EXPECT_EQ(actual, c.expected) << c.property;
    }
    EXPECT_TRUE(settings->recentScans().isEmpty());
    // Neither opening nor reading may write, so the file is still empty after the whole table.
    EXPECT_TRUE(file.raw().trimmed().isEmpty());
}

namespace {

struct StoredFormCase {
    const char* property;
    QVariant assigned;
    // The full key as it stands in the file. It cannot be derived from the property name: most
    // keys begin with "settings.", but analyticsOptOut is under "vostrand." and
    // hasCompletedOnboarding is "onboarding.completed".
    QLatin1String key;
    QJsonValue stored;
    // Left invalid, written {}, when the assigned value comes back unchanged. Set where loading
    // gives something else, as with the threshold: 120 is stored and 99 is loaded.
    QVariant afterRelaunch;
};

} // namespace

TEST(AppSettingsStoredForm, EveryPropertyWritesItsKeyInItsTypeAndLoadsBack)
{
    const QStringList volumes {QStringLiteral("/"), QStringLiteral("/media/usb")};
    // The assigned values differ from the defaults, so a property that was not stored could not
    // pass by falling back. Enums are stored as text, times as whole seconds, and the quiet hours
    // keep 30 and -1 without clamping.
    const StoredFormCase cases[] = {
        {"appearance", QVariant::fromValue(AppAppearance::Dark), QLatin1String("settings.appearance"), "dark", {}},
        {"showHiddenFiles", true, QLatin1String("settings.showHiddenFiles"), true, {}},
        {"hideSystemRootFolders", false, QLatin1String("settings.hideSystemRootFolders"), false, {}},
        {"maxScanDepth", QVariant::fromValue<qint64>(12), QLatin1String("settings.maxScanDepth"), 12, {}},
        {"analyticsOptOut", true, QLatin1String("vostrand.analyticsOptOut"), true, {}},
        {"colorMode", QVariant::fromValue(ColorMode::Extension), QLatin1String("settings.colorMode"), "extension_",
         {}},
        {"viewMode", QVariant::fromValue(ViewMode::Duplicates), QLatin1String("settings.viewMode"), "duplicates", {}},
        {"hasCompletedOnboarding", true, QLatin1String("onboarding.completed"), true, {}},
        // Written, but never read back.
        {"useTurboScan", false, QLatin1String("settings.useTurboScan"), false, true},
        {"totalBytesFreed", QVariant::fromValue<quint64>(123456789012ULL), QLatin1String("settings.totalBytesFreed"),
         123456789012LL, {}},
        {"gaugelingEnabled", true, QLatin1String("settings.gaugelingEnabled"), true, {}},
        {"gaugelingSchedule", QVariant::fromValue(GaugelingSchedule::Every4h),
         QLatin1String("settings.gaugelingSchedule"), "every4h", {}},
        // Stored as given, clamped at the next load.
        {"gaugelingThreshold", QVariant::fromValue<qint64>(120), QLatin1String("settings.gaugelingThreshold"), 120,
         QVariant::fromValue<qint64>(99)},
        {"gaugelingVolumes", volumes, QLatin1String("settings.gaugelingVolumes"), QJsonArray {"/", "/media/usb"}, {}},
        {"gaugelingPluggedOnly", false, QLatin1String("settings.gaugelingPluggedOnly"), false, {}},
        {"gaugelingQuietHoursEnabled", true, QLatin1String("settings.gaugelingQuietHoursEnabled"), true, {}},
        {"gaugelingQuietHoursStart", QVariant::fromValue<qint64>(30),
         QLatin1String("settings.gaugelingQuietHoursStart"), 30, {}},
        {"gaugelingQuietHoursEnd", QVariant::fromValue<qint64>(-1), QLatin1String("settings.gaugelingQuietHoursEnd"),
         -1, {}},
        {"gaugelingLastAlertedAt", alerts({{QStringLiteral("/"), at(60)}, {QStringLiteral("/b"), at(1767225600)}}),
         QLatin1String("settings.gaugelingLastAlertedAt"), QJsonObject {{"/", 60}, {"/b", 1767225600}}, {}},
    };

    // One file takes all the rows, so the keys must also get along with each other in a single
    // object.
    SettingsTestFile file;
    {
        // The settings object is gone at the end of this block, so the file is read as a finished
        // session leaves it.
        const auto settings = file.open();
        // setProperty returns false for an unknown name or a value it cannot convert, so a
        // misspelt row stops here instead of failing later.
        for (const StoredFormCase& c : cases)
            ASSERT_TRUE(settings->setProperty(c.property, c.assigned)) << c.property;
    }
    const QJsonObject json = file.json();
    // As many keys as rows: an assignment that wrote a second key, or two properties sharing one,
    // would break the equality.
    EXPECT_EQ(json.size(), qsizetype(std::size(cases)));
    for (const StoredFormCase& c : cases)
        EXPECT_EQ(json.value(c.key), c.stored) << c.property;

    // A new object loads the file, so the values below have been through the stored form and are
    // not left over in memory.
    const auto reloaded = file.relaunch();
    for (const StoredFormCase& c : cases) {
        // For useTurboScan the row gives true although false was assigned and stored, so the
        // stored value must have no effect.
        const QVariant expected = c.afterRelaunch.isValid() ? c.afterRelaunch : c.assigned;
        EXPECT_EQ(reloaded->property(c.property), expected) << c.property;
    }
}

namespace {

struct LoadCase {
    // Becomes part of the GoogleTest name, so it may contain only letters, digits and underscores
    // and must be unique in the table.
    const char* name;
    QLatin1String key;
    // May have the wrong JSON type for the key; a default-made QJsonValue stands for null.
    QJsonValue stored;
    const char* property;
    QVariant expected;
};

// GoogleTest finds this through the type's namespace. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds nothing of its own; the rows of the table below reach the test through GetParam().
class AppSettingsLoadRules : public ::testing::TestWithParam<LoadCase> {};

// Gives the variant the type of the integer properties, as a bare literal would become an int.
QVariant i64(qint64 v)
{
    return QVariant::fromValue(v);
}

} // namespace

TEST_P(AppSettingsLoadRules, StoredValueLoadsAsExpected)
{
    const LoadCase& c = GetParam();
    SettingsTestFile file;
    // Written before the settings are opened, so the value goes through the loading rules and not
    // through a setter. It is the only key in the file.
    file.writeJson(QJsonObject {{c.key, c.stored}});
    const auto settings = file.open();
    EXPECT_EQ(settings->property(c.property), c.expected);
}

// A threshold is pulled into 70 to 99, so -5 gives 70 and 120 gives 99, but 0 counts as not set
// and gives the default 90. A value of the wrong type gives the default and is not converted: "85"
// is no number and 1 is no true. Fractions of a depth are cut, 7.9 to 7, while those of a time are
// kept, 1.5 to 1500 ms. Enum names must match exactly, case included. One bad element empties the
// whole list or map, so ["/", 3] loads as no volumes.
INSTANTIATE_TEST_SUITE_P(
    Table, AppSettingsLoadRules,
    ::testing::Values(
        LoadCase {"threshold_0", QLatin1String("settings.gaugelingThreshold"), 0, "gaugelingThreshold", i64(90)},
        LoadCase {"threshold_50", QLatin1String("settings.gaugelingThreshold"), 50, "gaugelingThreshold", i64(70)},
        LoadCase {"threshold_70", QLatin1String("settings.gaugelingThreshold"), 70, "gaugelingThreshold", i64(70)},
        LoadCase {"threshold_85", QLatin1String("settings.gaugelingThreshold"), 85, "gaugelingThreshold", i64(85)},
        LoadCase {"threshold_99", QLatin1String("settings.gaugelingThreshold"), 99, "gaugelingThreshold", i64(99)},
        LoadCase {"threshold_120", QLatin1String("settings.gaugelingThreshold"), 120, "gaugelingThreshold", i64(99)},
        LoadCase {"threshold_minus5", QLatin1String("settings.gaugelingThreshold"), -5, "gaugelingThreshold", i64(70)},
        LoadCase {"threshold_text", QLatin1String("settings.gaugelingThreshold"), "85", "gaugelingThreshold", i64(90)},
        LoadCase {"threshold_bool", QLatin1String("settings.gaugelingThreshold"), true, "gaugelingThreshold", i64(90)},
        LoadCase {"threshold_null", QLatin1String("settings.gaugelingThreshold"), QJsonValue(), "gaugelingThreshold",
                  i64(90)},
        LoadCase {"appearance_dark", QLatin1String("settings.appearance"), "dark", "appearance",
                  QVariant::fromValue(AppAppearance::Dark)},
        LoadCase {"appearance_capitalised", QLatin1String("settings.appearance"), "Dark", "appearance",
                  QVariant::fromValue(AppAppearance::System)},
        LoadCase {"appearance_number", QLatin1String("settings.appearance"), 2, "appearance",
                  QVariant::fromValue(AppAppearance::System)},
        LoadCase {"colorMode_exact", QLatin1String("settings.colorMode"), "extension_", "colorMode",
                  QVariant::fromValue(ColorMode::Extension)},
        LoadCase {"colorMode_noUnderscore", QLatin1String("settings.colorMode"), "extension", "colorMode",
                  QVariant::fromValue(ColorMode::Category)},
        LoadCase {"viewMode_list", QLatin1String("settings.viewMode"), "list", "viewMode",
                  QVariant::fromValue(ViewMode::List)},
        LoadCase {"viewMode_capitalised", QLatin1String("settings.viewMode"), "Sunburst", "viewMode",
                  QVariant::fromValue(ViewMode::Treemap)},
        LoadCase {"schedule_weekly", QLatin1String("settings.gaugelingSchedule"), "weekly", "gaugelingSchedule",
                  QVariant::fromValue(GaugelingSchedule::Weekly)},
        LoadCase {"schedule_unknown", QLatin1String("settings.gaugelingSchedule"), "hourly", "gaugelingSchedule",
                  QVariant::fromValue(GaugelingSchedule::Daily)},
        LoadCase {"turbo_storedFalse", QLatin1String("settings.useTurboScan"), false, "useTurboScan", true},
        LoadCase {"hidden_true", QLatin1String("settings.showHiddenFiles"), true, "showHiddenFiles", true},
        LoadCase {"hidden_text", QLatin1String("settings.showHiddenFiles"), "true", "showHiddenFiles", false},
        LoadCase {"hidden_number", QLatin1String("settings.showHiddenFiles"), 1, "showHiddenFiles", false},
        LoadCase {"systemRoot_false", QLatin1String("settings.hideSystemRootFolders"), false, "hideSystemRootFolders",
                  false},
        LoadCase {"systemRoot_text", QLatin1String("settings.hideSystemRootFolders"), "no", "hideSystemRootFolders",
                  true},
        LoadCase {"plugged_number", QLatin1String("settings.gaugelingPluggedOnly"), 0, "gaugelingPluggedOnly", true},
        LoadCase {"onboarding_true", QLatin1String("onboarding.completed"), true, "hasCompletedOnboarding", true},
        LoadCase {"onboarding_text", QLatin1String("onboarding.completed"), "yes", "hasCompletedOnboarding", false},
        LoadCase {"optOut_true", QLatin1String("vostrand.analyticsOptOut"), true, "analyticsOptOut", true},
        LoadCase {"depth_number", QLatin1String("settings.maxScanDepth"), 7, "maxScanDepth", i64(7)},
        LoadCase {"depth_double", QLatin1String("settings.maxScanDepth"), 7.9, "maxScanDepth", i64(7)},
        LoadCase {"depth_text", QLatin1String("settings.maxScanDepth"), "7", "maxScanDepth", i64(0)},
        LoadCase {"quietStart_notClamped", QLatin1String("settings.gaugelingQuietHoursStart"), 30,
                  "gaugelingQuietHoursStart", i64(30)},
        LoadCase {"quietEnd_text", QLatin1String("settings.gaugelingQuietHoursEnd"), "6", "gaugelingQuietHoursEnd",
                  i64(7)},
        LoadCase {"freed_number", QLatin1String("settings.totalBytesFreed"), 5, "totalBytesFreed",
                  QVariant::fromValue<quint64>(5)},
        LoadCase {"freed_text", QLatin1String("settings.totalBytesFreed"), "5", "totalBytesFreed",
                  QVariant::fromValue<quint64>(0)},
        LoadCase {"freed_negativeDouble", QLatin1String("settings.totalBytesFreed"), -2.5, "totalBytesFreed",
                  QVariant::fromValue<quint64>(0)},
        LoadCase {"volumes_texts", QLatin1String("settings.gaugelingVolumes"), QJsonArray {"/", "/mnt"},
                  "gaugelingVolumes", QStringList {"/", "/mnt"}},
        LoadCase {"volumes_withNumber", QLatin1String("settings.gaugelingVolumes"), QJsonArray {"/", 3},
                  "gaugelingVolumes", QStringList()},
        LoadCase {"volumes_notList", QLatin1String("settings.gaugelingVolumes"), "/", "gaugelingVolumes",
                  QStringList()},
        LoadCase {"alerts_oneMinute", QLatin1String("settings.gaugelingLastAlertedAt"), QJsonObject {{"/", 60}},
                  "gaugelingLastAlertedAt", alerts({{QStringLiteral("/"), at(60)}})},
        LoadCase {"alerts_fractional", QLatin1String("settings.gaugelingLastAlertedAt"), QJsonObject {{"/", 1.5}},
                  "gaugelingLastAlertedAt",
                  QVariant::fromValue(AppSettings::TimeMap {{QStringLiteral("/"),
                                                             QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC)}})},
        LoadCase {"alerts_oneText", QLatin1String("settings.gaugelingLastAlertedAt"),
                  QJsonObject {{"/", 60}, {"/b", "soon"}}, "gaugelingLastAlertedAt", alerts({})},
        LoadCase {"alerts_list", QLatin1String("settings.gaugelingLastAlertedAt"), QJsonArray {60},
                  "gaugelingLastAlertedAt", alerts({})}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(AppSettingsStore, TotalBytesFreedRoundTripsTheWholeUnsignedRange)
{
    // The values sit at the edges: 2^53 + 1 is the first integer a double cannot hold, then come
    // the largest qint64, the first value beyond it, and the largest quint64. A detour through a
    // double or a signed integer would change at least one of them.
    const quint64 values[] = {0, 5, (1ULL << 53) + 1, 9223372036854775807ULL, 9223372036854775808ULL,
                              18446744073709551615ULL};
    for (const quint64 value : values) {
        // A new file for each value, so a failed write cannot be hidden by the value before.
        SettingsTestFile file;
        // The settings object is a temporary and is destroyed at the end of the statement, before
        // the relaunch reads the file.
        file.open()->setTotalBytesFreed(value);
        EXPECT_EQ(file.relaunch()->totalBytesFreed(), value) << value;
    }
    // Above 2^53 a double would round: the file holds the exact integer.
    SettingsTestFile file;
    // As a double this number would become 9007199254740992. The raw text is searched because it
    // shows the digits as written, before a parser has handled them.
    file.open()->setTotalBytesFreed((1ULL << 53) + 1);
    EXPECT_TRUE(file.raw().contains("9007199254740993")) << file.raw().toStdString();
}

TEST(AppSettingsNotify, EqualAssignmentWritesButNotifiesNoOneAndDifferentNotifiesOnce)
{
    struct Case {
        const char* property;
        // Must differ from the default, which is the current value in a new file; otherwise the
        // second assignment would notify no one.
        QVariant other;
        const char* key; // nullptr: not persisted
    };
    const Case cases[] = {
        {"appearance", QVariant::fromValue(AppAppearance::Light), "settings.appearance"},
        {"showHiddenFiles", true, "settings.showHiddenFiles"},
        {"hideSystemRootFolders", false, "settings.hideSystemRootFolders"},
        {"maxScanDepth", QVariant::fromValue<qint64>(3), "settings.maxScanDepth"},
        {"analyticsOptOut", true, "vostrand.analyticsOptOut"},
        {"colorMode", QVariant::fromValue(ColorMode::Extension), "settings.colorMode"},
        {"viewMode", QVariant::fromValue(ViewMode::Sunburst), "settings.viewMode"},
        {"hasCompletedOnboarding", true, "onboarding.completed"},
        {"useTurboScan", false, "settings.useTurboScan"},
        {"collectorItems", QVariant::fromValue(QList<QUrl> {QUrl::fromLocalFile("/tmp/a")}), nullptr},
        {"totalBytesFreed", QVariant::fromValue<quint64>(1), "settings.totalBytesFreed"},
        {"gaugelingEnabled", true, "settings.gaugelingEnabled"},
        {"gaugelingSchedule", QVariant::fromValue(GaugelingSchedule::Weekly), "settings.gaugelingSchedule"},
        {"gaugelingThreshold", QVariant::fromValue<qint64>(75), "settings.gaugelingThreshold"},
        {"gaugelingVolumes", QStringList {"/"}, "settings.gaugelingVolumes"},
        {"gaugelingPluggedOnly", false, "settings.gaugelingPluggedOnly"},
        {"gaugelingQuietHoursEnabled", true, "settings.gaugelingQuietHoursEnabled"},
        {"gaugelingQuietHoursStart", QVariant::fromValue<qint64>(21), "settings.gaugelingQuietHoursStart"},
        {"gaugelingQuietHoursEnd", QVariant::fromValue<qint64>(8), "settings.gaugelingQuietHoursEnd"},
        {"gaugelingLastAlertedAt", alerts({{QStringLiteral("/"), at(1)}}), "settings.gaugelingLastAlertedAt"},
    };
    for (const Case& c : cases) {
        // A new file per case, so the key found below can only come from this case's assignment.
        SettingsTestFile file;
        const auto settings = file.open();
        const QMetaObject* metaObject = settings->metaObject();
        // A name the class does not have leads to an invalid property, which reports no notify
        // signal and is caught by the next check.
        const QMetaProperty meta = metaObject->property(metaObject->indexOfProperty(c.property));
        ASSERT_TRUE(meta.hasNotifySignal()) << c.property;
        // Attached before the first assignment, so a signal sent for the equal value would be
        // counted.
        QSignalSpy spy(settings.get(), meta.notifySignal());

        const QVariant current = settings->property(c.property);
        // The value is the default and not yet in the file. Assigning it must reach the store
        // although nothing changes for listeners.
        ASSERT_TRUE(settings->setProperty(c.property, current));
        EXPECT_EQ(spy.count(), 0) << c.property;
        if (c.key) {
            EXPECT_TRUE(file.json().contains(QLatin1String(c.key))) << c.property << ": equal value not written";
        }

        ASSERT_TRUE(settings->setProperty(c.property, c.other));
        // The spy is not cleared in between, so 1 is the total of both assignments: none from the
        // equal one, one from the different one.
        EXPECT_EQ(spy.count(), 1) << c.property;
        EXPECT_EQ(settings->property(c.property), c.other) << c.property;
        // Without a key the value lives in memory only, and the file must still be empty after two
        // assignments.
        if (!c.key) {
            EXPECT_TRUE(file.raw().trimmed().isEmpty()) << c.property << " must not be persisted";
        }
    }
}

TEST(AppSettingsStore, CorruptFileLoadsDefaultsAndIsKeptUntilTheFirstAssignment)
{
    // An object without its closing brace, a valid array, plain bytes and a valid JSON string:
    // text that parses is refused too unless it is an object. The first two name "list", so a
    // lenient reader would be noticed by its view mode. The bytes are given with their length, 11,
    // because they begin with a NUL at which a C string would end.
    const QByteArray contents[] = {
        QByteArray("{\"settings.viewMode\": \"list\""),
        QByteArray("[\"settings.viewMode\", \"list\"]"),
        QByteArray("\x00\xff\xfe garbage", 11),
        QByteArray("\"just text\""),
    };
    for (const QByteArray& content : contents) {
        SettingsTestFile file;
        file.writeRaw(content);
        const auto settings = file.open();
        EXPECT_EQ(settings->viewMode(), ViewMode::Treemap);
        // A second property, to show that the defaults hold beyond the one named in the damaged
        // text.
        EXPECT_EQ(settings->gaugelingThreshold(), 90);
        // Loading must leave the damaged bytes alone, so that they can still be recovered until
        // the user changes something.
        EXPECT_EQ(file.raw(), content) << "overwritten before any assignment";

        settings->setViewMode(ViewMode::Sunburst);
        // The first assignment replaces the damaged contents with a proper object, and the
        // relaunch below reads it like an ordinary file.
        EXPECT_EQ(file.json().value(QLatin1String("settings.viewMode")), QJsonValue("sunburst"));
        EXPECT_EQ(file.relaunch()->viewMode(), ViewMode::Sunburst);
    }
}

TEST(AppSettingsStore, FolderAndFileArePrivate)
{
    SettingsTestFile file;
    // Folder and file are made readable for others first, so the test shows that existing
    // permissions are tightened and not just that new files start out private.
    file.tree().chmod("config/Vostrand", 0755);
    file.writeRaw("{}");
    ::chmod(QFile::encodeName(file.path()).constData(), 0644);

    const auto settings = file.open();
    settings->setShowHiddenFiles(true);
    // Makes sure the write has reached the disk before the permissions are looked at.
    settings->store().flush();
    EXPECT_EQ(mode(file.path()), 0600u);
    EXPECT_EQ(mode(QString::fromStdString(file.tree().path("config/Vostrand"))), 0700u);

    // A store that did not exist yet is created private too.
    const QString fresh = QString::fromStdString(file.tree().path("config/new/settings.json"));
    // Neither this file nor its folder exists yet, so the store has to create both on the first
    // write.
    AppSettings created(fresh);
    created.setShowHiddenFiles(true);
    created.store().flush();
    EXPECT_EQ(mode(fresh), 0600u);
    EXPECT_EQ(mode(QString::fromStdString(file.tree().path("config/new"))), 0700u);
}

TEST(AppSettingsStore, DefaultFileFollowsXdgConfigHome)
{
    // The variable belongs to the whole process, so its value is kept and put back at the end. The
    // checks between are EXPECTs, which carry on after a failure, so the restoring line is still
    // reached.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    // Only the path is worked out; the folder does not have to exist.
    EXPECT_EQ(SettingsStore::defaultFilePath(), QStringLiteral("/somewhere/config/Vostrand/settings.json"));
    // A relative value is not accepted as a base. The result is the same as with no variable at
    // all, ".config" in the home folder, and does not depend on the current folder.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(SettingsStore::defaultFilePath(), QDir::homePath() + QStringLiteral("/.config/Vostrand/settings.json"));
    // Removed altogether, which is a different state from holding an unusable value, though both
    // must lead to the same path.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsStore::defaultFilePath(), QDir::homePath() + QStringLiteral("/.config/Vostrand/settings.json"));
    qputenv("XDG_CONFIG_HOME", saved);
}
