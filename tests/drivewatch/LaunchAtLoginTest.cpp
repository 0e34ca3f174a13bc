/*
 * Exercises the autostart desktop entry and the service that registers it once, using real files
 * under a temporary folder. The entry tests write a program path through the quoting code, read it
 * back, and check which keys switch an entry off. The service tests share one settings store and
 * one event list between steps: the entry on disk says whether launch at login is on, while a key
 * in the store remembers that automatic registration has already succeeded. Creating a second
 * service over the same path and store plays the part of the next program start.
 */
#include "Vostrand/drivewatch/AutostartEntry.h"
#include "Vostrand/drivewatch/LaunchAtLoginService.h"

#include "DriveWatchFakes.h"

#include "Vostrand/settings/SettingsStore.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

using drivewatchtest::TrackedEvent;
using vostrand::AutostartEntry;
using vostrand::LaunchAtLoginService;
using vostrand::SettingsStore;

namespace {

// The path need not exist yet, so tests can name entries and settings files that the code under
// test has still to create.
QString pathIn(const testsupport::TempTree& tree, const std::string& relative)
{
    return QString::fromStdString(tree.path(relative));
}

} // namespace

TEST(AutostartEntry, WritesAnEntryTheValidatorAcceptsAndReadsItBackEnabled)
{
    testsupport::TempTree tree;
    // Neither config nor autostart is created by the test, so write() has to make the parent
    // folders itself. Before that, a missing file must read as not enabled.
    const AutostartEntry entry(pathIn(tree, "config/autostart/vostrand.desktop"));
    EXPECT_FALSE(entry.isEnabled());
    // Packs the characters that Exec quoting has to handle into one path: space, double quote,
    // backtick, dollar, percent and backslash. The doubled backslash in the literal gives a
    // backslash followed by the letter n, not a line break.
    const QString program = QStringLiteral("/opt/my apps/vo\"st`r$a%d\\n/vostrand");
    ASSERT_TRUE(entry.write(program));
    EXPECT_TRUE(entry.isEnabled());

    QProcess validate;
    // Merging stderr into stdout lets the readAll() in the failure message show whatever the
    // validator printed, on either channel.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry.path()});
    ASSERT_TRUE(validate.waitForStarted(10000)) << "desktop-file-validate (desktop-file-utils) is missing";
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

    QFile file(entry.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString exec;
    // Takes the raw value after the five characters of "Exec=", still quoted and escaped, because
    // programOfExec() is expected to undo both layers.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5));
    }
    EXPECT_EQ(AutostartEntry::programOfExec(exec), program) << exec.toStdString();
}

TEST(AutostartEntry, ExecQuotingRoundTrips)
{
    for (const QString& program :
         {QStringLiteral("/usr/bin/vostrand"), QStringLiteral("/a b/c"), QStringLiteral("/q\"uote"),
          QStringLiteral("/back`tick"), QStringLiteral("/dol$lar"), QStringLiteral("/per%cent%%"),
          QStringLiteral("/back\\slash\\\\"), QStringLiteral("/new\nline")})
        EXPECT_EQ(AutostartEntry::programOfExec(AutostartEntry::execValue(program)), program) << program.toStdString();
    // Pins the exact text, which a round trip alone cannot do. The space calls for quotes, %
    // doubles to %% so it is not taken as a field code, and $ becomes \$ by quoting and then \\$
    // because backslashes are escaped again in desktop entry strings.
    EXPECT_EQ(AutostartEntry::execValue(QStringLiteral("/a b%$")), QStringLiteral("\"/a b%%\\\\$\""));
}

TEST(AutostartEntry, HiddenOrSwitchedOffEntriesAreNotEnabled)
{
    // The last case shows that keys count only inside the [Desktop Entry] group: Hidden=true under
    // [Other] leaves the entry enabled. It also has no Type or Exec line, so isEnabled() does not
    // demand them.
    const struct {
        const char* content;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=vostrand\n", true},
        {"[Desktop Entry]\nType=Application\nExec=vostrand\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=vostrand\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n[Other]\nHidden=true\n", true},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        tree.file("autostart/vostrand.desktop", c.content);
        EXPECT_EQ(AutostartEntry(pathIn(tree, "autostart/vostrand.desktop")).isEnabled(), c.enabled) << c.content;
    }
}

TEST(LaunchAtLogin, RegistersOnceAutomaticallyAndNeverAgainAfterTheUserTurnsItOff)
{
    testsupport::TempTree tree;
    // A neighbouring entry that must survive when the service later removes or disables its own.
    tree.file("autostart/other.desktop", "[Desktop Entry]\n");
    SettingsStore defaults(pathIn(tree, "config/settings.json"));
    std::vector<TrackedEvent> events;
    const auto track = [&](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); };
    LaunchAtLoginService service(AutostartEntry(pathIn(tree, "autostart/vostrand.desktop")), defaults,
                                 QStringLiteral("/usr/bin/vostrand"), track);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(service.requiresApproval());
    EXPECT_FALSE(service.isRunningFromTranslocation());

    service.autoEnableOnce();
    EXPECT_TRUE(service.isEnabled());
    // The stored key outlives the entry, which is how a later start can tell "turned off by the
    // user" from "never registered".
    EXPECT_TRUE(defaults.value(LaunchAtLoginService::autoRegisterKey).value_or(QVariant()).toBool());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_launch_at_login_auto_enabled"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("source")).toString(), QStringLiteral("launch"));

    EXPECT_FALSE(service.setEnabled(false, QStringLiteral("settings")));
    EXPECT_TRUE(QFile::exists(pathIn(tree, "autostart/other.desktop")));
    // Same entry path and same store, new service object: nothing but the disk state and the
    // stored key carries over.
    LaunchAtLoginService nextLaunch(AutostartEntry(pathIn(tree, "autostart/vostrand.desktop")), defaults,
                                    QStringLiteral("/usr/bin/vostrand"), track);
    nextLaunch.autoEnableOnce();
    EXPECT_FALSE(nextLaunch.isEnabled());
    // Still one event, so neither switching off from the settings nor the second autoEnableOnce()
    // reported an automatic registration.
    EXPECT_EQ(events.size(), 1u);
}

TEST(LaunchAtLogin, AFailedAutomaticRegistrationIsRecordedAndTriedAgainNextLaunch)
{
    testsupport::TempTree tree;
    // A regular file named autostart makes creating the entry below it impossible, even for root,
    // whom permission bits would not stop.
    tree.file("autostart", "a file where the folder belongs");
    SettingsStore defaults(pathIn(tree, "config/settings.json"));
    std::vector<TrackedEvent> events;
    LaunchAtLoginService service(AutostartEntry(pathIn(tree, "autostart/vostrand.desktop")), defaults,
                                 QStringLiteral("/usr/bin/vostrand"),
                                 [&](const QString& name, const QVariantMap& properties) { events.push_back({name, properties}); });
    service.autoEnableOnce();
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(service.didAutoRegister());
    // The key must stay unset after a failure. Setting it before the write succeeded would use up
    // the single automatic attempt.
    EXPECT_FALSE(defaults.contains(LaunchAtLoginService::autoRegisterKey));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, QStringLiteral("gaugeling_permission_denied"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("kind")).toString(), QStringLiteral("launch_at_login"));
    EXPECT_EQ(events[0].properties.value(QStringLiteral("source")).toString(), QStringLiteral("launch"));
    // The error wording depends on the system, so it only has to be present.
    EXPECT_FALSE(events[0].properties.value(QStringLiteral("error")).toString().isEmpty());
}
