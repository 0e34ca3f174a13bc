#pragma once

#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/OneShotTimer.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/shell/updates/UpdateFeed.h"
#include "Vostrand/shell/updates/UpdateProvider.h"

#include <QCoroTask>
#include <QLatin1String>
#include <QSet>
#include <QUrl>

#include <memory>

namespace vostrand {

class SettingsStore;
class UpdateDialog;
class UrlOpener;

// Checks the update feed when the user asks, and says so; it never downloads or runs anything, and "install" means
// opening the release page (https only) in the browser.
//
// Given timers, it also checks on its own once a day: the first time shortly after launch when the last completed
// check (by either kind, stored as seconds since the epoch) is a day old or there was none, else a day after that
// one. Only a check that got an answer counts: after a failed one the next is due within the hour, and the next
// launch checks again. Such a check is quiet: it shows its dialog only for a newer version, and an answer or a
// failure leaves the status line as it was.
//
// Usable only with a feed URL and a feed key, both non-empty after trimming, the key not a "REPLACE_" placeholder;
// otherwise it stays disabled for the life of the process. At creation it records "update_installed" and
// "app_updated" once when the version differs from the one seen at the previous launch.
//
// A check that ends with an answer (an update offered, up to date, dismissed, nothing applicable) clears the status
// line; one that fails (network, TLS, HTTP status, unreadable feed) sets "Update check failed: <description>".
// GUI thread.
class FeedUpdateProvider final : public UpdateProvider {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<platform::HttpTransport> transport;
        QString feedUrl;
        QString feedKey;
        SettingsStore* store = nullptr; // "vostrand.lastKnownVersion", "vostrand.updates.betaEnabled"
        QString currentVersion;
        UpdateDialog* dialog = nullptr;
        UrlOpener* urlOpener = nullptr;
        const platform::Clock* clock = nullptr; // the system clock when none
        platform::OneShotTimerFactory timers {}; // none: no check runs on its own
        EventTracker track {};
    };

    static constexpr qint64 maxFeedBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds timeout {30'000};
    static constexpr std::chrono::hours automaticCheckInterval {24};
    static constexpr std::chrono::hours retryAfterFailure {1};
    // Leaves the launch alone before the first check of a day.
    static constexpr std::chrono::seconds firstAutomaticCheckDelay {30};
    static constexpr QLatin1String lastCheckedAtKey {"vostrand.updates.lastCheckedAt"};

    explicit FeedUpdateProvider(Dependencies dependencies, QObject* parent = nullptr);
    ~FeedUpdateProvider() override;

    static bool hasValidFeedConfig(const QString& feedUrl, const QString& feedKey);

    bool canCheckForUpdates() const override { return m_canCheck; }
    QString statusMessage() const override { return m_statusMessage; }
    void checkForUpdates() override;

    // The quit's first step: no check starts on its own any more (a check under way finishes).
    void stopForQuit();
    // A check may still start on its own (the feed is usable, a timer was given, and the quit has not begun).
    bool checksOnItsOwn() const { return m_automaticTimer != nullptr; }

    // The channels besides the default one: {"beta"} while the beta switch is on.
    QSet<QString> allowedChannels() const;

signals:
    // A check ended, whatever its outcome (for callers that wait on one).
    void checkFinished();

private:
    enum class CheckKind { userInitiated, automatic };

    void startCheck(CheckKind kind);
    QCoro::Task<> runCheck(CheckKind kind);
    void checkEnded(bool answered);
    void scheduleAutomaticCheck();
    void runAutomaticCheck();
    void trackPostInstallIfNeeded();
    void setCanCheck(bool value);
    void setStatusMessage(const QString& value);

    Dependencies m_deps;
    std::unique_ptr<platform::OneShotTimer> m_automaticTimer;
    bool m_usable = false;
    bool m_canCheck = false;
    QString m_statusMessage;
};

} // namespace vostrand
