#pragma once

#include "Vostrand/shell/settings/SettingsLinks.h"
#include "Vostrand/analytics/EventTracker.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <functional>

namespace vostrand {

class AppSettings;
class Account;
class UrlOpener;

// The About tab: version, developer and the web site, and "Reset & clear local data" with its confirmation.
//
// The reset outlives a closed window (it belongs to the application's settings models, not to the window) and asks
// the window to close at its end. GUI thread only.
class AboutTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    Q_PROPERTY(bool showResetConfirm READ showResetConfirm WRITE setShowResetConfirm NOTIFY showResetConfirmChanged)
    Q_PROPERTY(bool isResetting READ isResetting NOTIFY isResettingChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString developerName READ developerName CONSTANT)
    Q_PROPERTY(QString siteTitle READ siteTitle CONSTANT)

public:
    struct Services {
        AppSettings& settings;                  // the onboarding flag the reset clears
        UrlOpener& urlOpener;
        EventTracker track {};
        Account* account = nullptr;     // none: the reset has no account to sign out
        // Deletes the scan cache, the logs, the recent scans, the last-scan location and the alert cooldowns.
        std::function<void()> eraseLocalData {};
        SettingsLinks links {};
        QString version {};
        QString build {};
        QString developer {};
    };

    explicit AboutTabModel(Services services, QObject* parent = nullptr);
    ~AboutTabModel() override;

    bool showResetConfirm() const { return m_showResetConfirm; }
    void setShowResetConfirm(bool show);
    bool isResetting() const { return m_resetting; }
    // Signs out, resets the account's stored state, clears the onboarding flag and the local data, then closes the
    // window. A call while a reset runs does nothing.
    Q_INVOKABLE void performReset();
    QString versionText() const;
    QString developerName() const { return m_services.developer; }
    QString siteTitle() const { return m_services.links.site.host(); }
    Q_INVOKABLE void openWebsite();

signals:
    void showResetConfirmChanged();
    void isResettingChanged();
    // The reset has ended: the window must close.
    void closeRequested();
    void resetFinished();

private:
    QCoro::Task<> runReset();

    Services m_services;
    bool m_showResetConfirm = false;
    bool m_resetting = false;
};

} // namespace vostrand
