/*
 * Builds a whole settings world for the shell tests: the real settings models, settings file,
 * diagnostic log and autostart service, placed over fakes for everything that would leave the
 * process. The world hands the models a set of pointers and callbacks; the callbacks read or
 * change flags that a test can set at any time. Side effects end up in one shared call list, so a
 * test checks the order of a flow across fakes. Members are declared in dependency order, with the
 * models last, so they are destroyed before what they point to.
 */
#pragma once

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/drivewatch/AutostartEntry.h"
#include "Vostrand/drivewatch/LaunchAtLoginService.h"
#include "Vostrand/drivewatch/VolumeReader.h"
#include "Vostrand/shell/settings/NotificationPermission.h"
#include "Vostrand/shell/settings/SettingsModels.h"
#include "Vostrand/shell/updates/UpdateProvider.h"
#include "account/FakeAccount.h"
#include "support/FakeClock.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace settingstest {

// Every call any fake below receives, in order, so a test can read the order of a whole flow.
using CallLog = QStringList;

class FakeNotifications final : public vostrand::NotificationPermission {
public:
    explicit FakeNotifications(CallLog& calls)
        : m_calls(calls)
    {
    }
    Status status() const override { return m_status; }
    // Emits even when the status is unchanged, and does so before returning, so listeners have
    // reacted by the next line of a test.
    void setStatus(Status status)
    {
        m_status = status;
        emit statusChanged();
    }
    QCoro::Task<> refresh() override
    {
        m_calls << QStringLiteral("refreshNotifications");
        co_return;
    }
    QCoro::Task<> request() override
    {
        m_calls << QStringLiteral("requestNotifications");
        // Plays a user who refuses: the status moves from notDetermined to denied before the task
        // completes, so a caller that awaits the request reads the final status.
        setStatus(Status::denied);
        co_return;
    }

private:
    CallLog& m_calls;
    Status m_status = Status::notDetermined;
};

class FakeVolumes final : public vostrand::VolumeSource {
public:
    std::vector<vostrand::ProbedVolume> volumes;
    int listings = 0;
    // Lags behind `listings` while an answer is on its way: 1 and 0 mean that one listing has been
    // asked for and is still pending.
    int answered = 0;
    QCoro::Task<std::vector<vostrand::ProbedVolume>> probedVolumes() override
    {
        ++listings;
        // Copied before the suspension, so a test that changes `volumes` meanwhile affects the
        // next listing and not this one.
        const auto copy = volumes;
        // The real listing reads space on the thread pool: the answer comes in a later turn.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        ++answered;
        co_return copy;
    }
};

class FakeUpdater final : public vostrand::UpdateProvider {
public:
    bool can = true;
    int checks = 0;
    // Changing this sends no notification, so set it before the window opens.
    QString status;
    bool canCheckForUpdates() const override { return can; }
    QString statusMessage() const override { return status; }
    void checkForUpdates() override { ++checks; }
};

struct RecordingOpener final : vostrand::UrlOpener {
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

// The settings models over fakes, their settings file, log and autostart entry in a temporary folder.
struct SettingsWorld {
    QTemporaryDir folder;
    testsupport::FakeClock clock;
    // Must precede `account` and `notifications`, which keep a pointer or reference to it.
    CallLog calls;
    QList<std::pair<QString, QVariantMap>> events;
    vostrand::AppSettings settings{folder.filePath(QStringLiteral("settings.json")), clock};
    vostrand::DiagnosticLog log{folder.filePath(QStringLiteral("logs")), clock, vostrand::DiagnosticLog::SystemLog::off};
    RecordingOpener opener;
    accounttest::FakeAccount account{&calls};
    FakeNotifications notifications{calls};
    FakeVolumes volumes;
    FakeUpdater updater;
    vostrand::LaunchAtLoginService launchAtLogin{
        vostrand::AutostartEntry(folder.filePath(QStringLiteral("autostart/vostrand.desktop"))), settings.store(),
        QStringLiteral("/usr/bin/vostrand")};
    bool consentEnabled = true;
    bool noteShown = false;
    bool trayHost = true;
    std::unique_ptr<vostrand::SettingsModels> models;

    // `otherAccount` replaces the fake account above (which then stays unused).
    explicit SettingsWorld(vostrand::Account* otherAccount = nullptr)
    {
        // The callbacks capture `this` and look up the flags on each call, so a test may flip
        // `consentEnabled` or `trayHost` after construction.
        vostrand::SettingsModels::Services services{settings, log, opener};
        services.track = [this](const QString& name, const QVariantMap& properties) {
            events.append({name, properties});
            calls << QStringLiteral("track ") + name;
        };
        // The flag is written as a number: opting out logs "setOptedOut 1", opting in "setOptedOut
        // 0".
        services.setAnalyticsOptedOut = [this](bool out) { calls << QStringLiteral("setOptedOut %1").arg(out); };
        services.consent.isEnabled = [this] { return consentEnabled; };
        // True until the note is marked as shown, then false for the rest of this world's life.
        services.consent.shouldShowOptOutNote = [this] { return !noteShown; };
        services.consent.setEnabled = [this](bool enabled) {
            consentEnabled = enabled;
            calls << QStringLiteral("consent %1").arg(enabled);
        };
        services.consent.markOptOutNoteShown = [this] {
            noteShown = true;
            calls << QStringLiteral("noteShown");
        };
        services.account = otherAccount ? otherAccount : &account;
        services.notifications = &notifications;
        services.launchAtLogin = &launchAtLogin;
        services.volumes = &volumes;
        services.updater = &updater;
        services.eraseLocalData = [this] { calls << QStringLiteral("eraseLocalData"); };
        services.trayAvailable = [this] { return trayHost; };
        services.links = {QUrl(QStringLiteral("https://vostrand.example")), QStringLiteral("support@vostrand.example")};
        services.version = QStringLiteral("1.6.0");
        services.build = QStringLiteral("37");
        services.developer = QStringLiteral("Vostrand Labs");
        services.clock = &clock;
        models = std::make_unique<vostrand::SettingsModels>(services);
    }

    // Shows the window and waits for its task to finish.
    void showAndWait()
    {
        // The spy has to exist before the showing starts. The task may finish inside `onShown`,
        // and `wait` returns only for a later signal, so it is skipped when one has already
        // arrived.
        QSignalSpy finished(&models->window(), &vostrand::SettingsWindowModel::windowTaskFinished);
        models->window().onShown();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(5000));
        }
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : events)
            names << event.first;
        return names;
    }
};

} // namespace settingstest
