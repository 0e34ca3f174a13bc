// The Privacy tab's error-report switch wired as the application wires it: over the error-telemetry consent on the
// settings file, beside the window's own settings on the same file. What it stores survives a restart, and it reads
// the keys the telemetry client reads.
#include "SettingsFixture.h"

#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "Vostrand/settings/SettingsKeyValueStore.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/shell/settings/ErrorReportConsent.h"
#include "Vostrand/shell/settings/PrivacyTabModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace vostrand;
using Keys = tolvane::ErrorTelemetryConsent::Keys;

namespace {

// One run of the application as far as the window's privacy rows go: the settings, the consent over the same file
// (as the error-telemetry start-up step makes it) and the Privacy tab's model.
struct PrivacyLaunch {
    explicit PrivacyLaunch(const QString& folder)
        : settings(folder + QStringLiteral("/settings.json"), clock)
        , log(folder + QStringLiteral("/logs"), clock, DiagnosticLog::SystemLog::off)
        , consent(std::make_shared<SettingsKeyValueStore>(folder + QStringLiteral("/settings.json")))
    {
        PrivacyTabModel::Services services{settings, log, opener};
        services.consent = ErrorReportConsent::over(consent);
        privacy = std::make_unique<PrivacyTabModel>(std::move(services));
    }

    testsupport::FakeClock clock;
    AppSettings settings;
    DiagnosticLog log;
    settingstest::RecordingOpener opener;
    tolvane::ErrorTelemetryConsent consent;
    std::unique_ptr<PrivacyTabModel> privacy;
};

// The file once what the stores on it hold is written (they write off the calling thread, a moment later).
QJsonObject fileContents(const QString& folder)
{
    SettingsStore(folder + QStringLiteral("/settings.json")).flush();
    QFile file(folder + QStringLiteral("/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeFile(const QString& folder, const QJsonObject& contents)
{
    QFile file(folder + QStringLiteral("/settings.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(contents).toJson());
}

} // namespace

TEST(SettingsConsentFile, TheErrorReportChoiceAndItsNoteSurviveARestart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    {
        PrivacyLaunch first(folder.path());
        PrivacyTabModel& privacy = *first.privacy;
        ASSERT_TRUE(privacy.errorReportsEnabled()); // no choice, no region answer yet
        privacy.setErrorReportsEnabled(false);
        ASSERT_TRUE(privacy.showOptOutNote());
        privacy.turnOffErrorReports();
        EXPECT_FALSE(privacy.errorReportsEnabled());
        // A later write of the window's own settings to the same file keeps the consent's keys.
        privacy.setAnalyticsEnabled(false);
    }
    const QJsonObject stored = fileContents(folder.path());
    EXPECT_EQ(stored.value(Keys::enabled), QJsonValue(false));
    EXPECT_EQ(stored.value(Keys::optOutShown), QJsonValue(true));
    EXPECT_EQ(stored.value(QString(SettingsKeys::analyticsOptOut)), QJsonValue(true));
    {
        PrivacyLaunch second(folder.path());
        PrivacyTabModel& privacy = *second.privacy;
        EXPECT_FALSE(privacy.errorReportsEnabled());
        EXPECT_FALSE(privacy.analyticsEnabled());
        privacy.setErrorReportsEnabled(true);
        EXPECT_TRUE(privacy.errorReportsEnabled());
        // The note was shown in the first run: switching off now takes effect at once.
        privacy.setErrorReportsEnabled(false);
        EXPECT_FALSE(privacy.showOptOutNote());
        EXPECT_FALSE(privacy.errorReportsEnabled());
        privacy.setErrorReportsEnabled(true);
    }
    PrivacyLaunch third(folder.path());
    EXPECT_TRUE(third.privacy->errorReportsEnabled());
    EXPECT_TRUE(third.consent.mayUpload());
}

TEST(SettingsConsentFile, TheSwitchAndTheNoteReadTheKeysTheTelemetryClientReads)
{
    struct Row {
        const char* name;
        QJsonObject file;
        bool switchOn;
        bool noteOnSwitchingOff;
    };
    const Row rows[] = {
        {"nothing stored", {}, true, true},
        {"a region answer in the EU and no choice", {{Keys::resolvedIsEU, true}}, false, true},
        {"a region answer outside the EU", {{Keys::resolvedIsEU, false}}, true, true},
        {"the choice off", {{Keys::enabled, false}}, false, true},
        {"the choice on wins over the EU answer", {{Keys::enabled, true}, {Keys::resolvedIsEU, true}}, true, true},
        {"the note already shown", {{Keys::optOutShown, true}}, true, false},
        {"a choice stored as text reads as none", {{Keys::enabled, QStringLiteral("false")}}, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        writeFile(folder.path(), row.file);
        PrivacyLaunch launch(folder.path());
        PrivacyTabModel& privacy = *launch.privacy;
        EXPECT_EQ(privacy.errorReportsEnabled(), row.switchOn);
        EXPECT_EQ(privacy.errorReportsEnabled(), launch.consent.isEnabled());

        privacy.setErrorReportsEnabled(true);
        privacy.setErrorReportsEnabled(false);
        EXPECT_EQ(privacy.showOptOutNote(), row.noteOnSwitchingOff);
        // With the note up nothing is stored yet; without it the choice is off at once.
        EXPECT_EQ(privacy.errorReportsEnabled(), row.noteOnSwitchingOff);
        EXPECT_EQ(fileContents(folder.path()).value(Keys::enabled), QJsonValue(row.noteOnSwitchingOff));
    }
}
