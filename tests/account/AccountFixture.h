/*
 * Runs the account session service against an in-process identity service and records what it
 * reports. A test usually takes accountDependencies, changes what it needs, passes the result to
 * start and then reads the recorded calls and lines. The callbacks and pointers handed to the
 * service refer back to the fixture, so the service must not outlive it. Work finishes on other
 * threads and through queued events, which is why start ends with settle.
 */
#pragma once

#include "TolvaneAccount/signin/ManagerFixture.h"
#include "Platform/JobThread.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/settings/SettingsStore.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QWindow>

#include <vector>

namespace accounttest {

using signintest::FakeBrowserDriver;
using signintest::ProgrammableStorage;
using vostrand::AccountSessionService;
using vostrand::SignInResult;

// The defaulted comparison lets a test compare whole lines, level and category included.
struct LogLine {
    vostrand::LogLevel level;
    QString category;
    QString message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The fields change meaning with the kind of call: identify puts the user id in name, configure
// puts the id in name and the token in properties, and reset leaves both empty.
struct AnalyticsCall {
    QString what; // "track", "identify", "configure", "reset"
    QString name;
    QVariantMap properties;
};

// The session service over the reference service's core in process, with recorded analytics and log lines, a
// settings file of their own and a window to anchor sign-ins to.
class AccountFixture : public signintest::ManagerFixture {
protected:
    void SetUp() override
    {
        // The base has to be set up first. A fatal failure of the folder check makes GoogleTest
        // skip the test body, so no test runs without its settings file.
        ManagerFixture::SetUp();
        ASSERT_TRUE(m_settingsFolder.isValid());
        settings = std::make_unique<vostrand::SettingsStore>(m_settingsFolder.filePath(QStringLiteral("settings.json")));
        window.resize(200, 100);
    }

    // Returns a fresh value on each call, so a test can alter it before the service is built
    // without affecting later ones.
    AccountSessionService::Dependencies accountDependencies()
    {
        AccountSessionService::Dependencies value;
        value.authorityURL = QUrl(QString::fromLatin1(identitytest::kOrigin));
        value.identityURL = QUrl(QString::fromLatin1(identitytest::kOrigin));
        value.clientVersion = QStringLiteral("2.1.6");
        value.installID = QStringLiteral("dev_install");
        value.transport = transport;
        value.manager = dependencies();
        value.settings = settings.get();
        // Evaluated at the time of the call, so a test can clear windowAvailable even after the
        // service has started.
        value.window = [this]() -> QWindow* { return windowAvailable ? &window : nullptr; };
        value.analytics = recordingAnalytics();
        value.log = [this](vostrand::LogLevel level, const QString& category, const QString& message) {
            lines.push_back({level, category, message});
        };
        return value;
    }

    vostrand::AccountAnalytics recordingAnalytics()
    {
        vostrand::AccountAnalytics value;
        value.track = [this](const QString& name, const QVariantMap& properties) {
            calls.push_back({QStringLiteral("track"), name, properties});
        };
        value.identify = [this](const QString& id) { calls.push_back({QStringLiteral("identify"), id, {}}); };
        value.configureAuthContext = [this](const std::optional<QString>& id, const std::optional<QString>& token) {
            calls.push_back({QStringLiteral("configure"),
                             id.value_or(QStringLiteral("<none>")),
                             {{QStringLiteral("token"), token ? QVariant(*token) : QVariant()}}});
        };
        value.reset = [this] { calls.push_back({QStringLiteral("reset"), {}, {}}); };
        return value;
    }

    // The service made and started as the application does it; waits for the launch restore.
    void start(AccountSessionService::Dependencies value)
    {
        service = std::make_unique<AccountSessionService>(std::move(value));
        service->start();
        settle();
    }
    void start() { start(accountDependencies()); }

    // Lets queued work (the launch task, the manager's storage thread, the thread pool) finish.
    void settle()
    {
        // One pass is not enough, because finished jobs can queue events whose handlers start new
        // jobs. Both waits are bounded at 200 ms, so stuck work delays a test but cannot hang it
        // here.
        for (int i = 0; i < 30; ++i) {
            platform::JobThread::settleAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            QThreadPool::globalInstance()->waitForDone(200);
            QCoreApplication::processEvents();
        }
    }

    // With an empty name, every call of that kind counts, whatever its name.
    int count(const QString& what, const QString& name = {}) const
    {
        int found = 0;
        for (const auto& call : calls)
            found += call.what == what && (name.isEmpty() || call.name == name) ? 1 : 0;
        return found;
    }
    std::vector<AnalyticsCall> tracked() const
    {
        std::vector<AnalyticsCall> result;
        for (const auto& call : calls) {
            if (call.what == QLatin1String("track"))
                result.push_back(call);
        }
        return result;
    }

    std::unique_ptr<vostrand::SettingsStore> settings;
    QWindow window;
    bool windowAvailable = true;
    std::vector<AnalyticsCall> calls;
    std::vector<LogLine> lines;
    // Declared after the settings, the window and the recorders, so it is destroyed before them;
    // its dependencies point at them.
    std::unique_ptr<AccountSessionService> service;

private:
    QTemporaryDir m_settingsFolder;
};

} // namespace accounttest
