#pragma once

#include "Platform/OneShotTimer.h"
#include "Vostrand/mainwindow/FdaSheetModel.h"
#include "Vostrand/mainwindow/MainWindowServices.h"
#include "Vostrand/mainwindow/ReviewLaunchMode.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vostrand {

class ScanSession;

// The window's sheets and its launch: the onboarding sheet, the Full Disk Access sheet with its grant close, and
// what runs once when the window is first shown (the review modes, the auto-scan). One sheet at a time: when the
// permissions review asks for the access sheet while onboarding is up, it comes after.
//
// GUI thread only. A grant close is a timer per granting; it runs even when the sheet was closed meanwhile (it
// rescans), but only dismisses the showing it belongs to.
class WindowSheetsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's composition creates its sheets controller")

    Q_PROPERTY(bool showOnboarding READ showOnboarding NOTIFY showOnboardingChanged FINAL)
    // In the review modes the user may close the onboarding sheet; a first launch must finish it.
    Q_PROPERTY(bool onboardingClosable READ onboardingClosable CONSTANT FINAL)
    Q_PROPERTY(bool showProtectedOverlay READ showProtectedOverlay NOTIFY showProtectedOverlayChanged FINAL)
    // Null, or the words naming what the sheet would show.
    Q_PROPERTY(QVariant protectedOverlayLabel READ protectedOverlayLabelValue NOTIFY protectedOverlayLabelChanged FINAL)
    Q_PROPERTY(vostrand::FdaSheetModel* fdaSheet READ fdaSheet CONSTANT FINAL)
    Q_PROPERTY(bool didAutoStartScan READ didAutoStartScan NOTIFY didAutoStartScanChanged FINAL)
    Q_PROPERTY(vostrand::reviewlaunch_meta::ReviewLaunchMode reviewLaunchMode READ reviewLaunchMode CONSTANT FINAL)

public:
    static constexpr std::chrono::milliseconds kGrantCloseDelay {600};
    static inline const QString kProtectedFoldersLabel = QStringLiteral("protected folders");

    // Uses the services' permission service, settings, timers, reveal, tracker and account flag.
    WindowSheetsController(const MainWindowServices& services, ScanSession& session,
                           ReviewLaunchMode reviewLaunchMode, bool initialShowOnboarding, QObject* parent = nullptr);
    ~WindowSheetsController() override;

    bool showOnboarding() const { return m_showOnboarding; }
    bool onboardingClosable() const { return m_reviewLaunchMode != ReviewLaunchMode::None; }
    bool showProtectedOverlay() const { return m_showProtectedOverlay; }
    std::optional<QString> protectedOverlayLabel() const { return m_protectedOverlayLabel; }
    QVariant protectedOverlayLabelValue() const;
    FdaSheetModel* fdaSheet() const { return m_fdaSheet; }
    bool didAutoStartScan() const { return m_didAutoStartScan; }
    ReviewLaunchMode reviewLaunchMode() const { return m_reviewLaunchMode; }

    // The launch: run once when the window is first shown. The auto-scan may also be asked for by the onboarding
    // sheet's completion.
    Q_INVOKABLE void windowShown();
    Q_INVOKABLE void triggerAutoScanIfNeeded();

    // The onboarding sheet: the flow finished, or the user closed the sheet (refused on a first launch). Setting
    // it shows or hides the sheet and nothing else.
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE bool closeOnboarding();
    void setShowOnboarding(bool show);

    // The Full Disk Access sheet: raised with a label (or none), closed by the sheet's buttons.
    void presentProtectedOverlay(std::optional<QString> label);
    Q_INVOKABLE void dismissProtectedOverlay();
    // The toolbar's badge: the sheet with its general headline. The status bar's skipped items: the sheet naming
    // the protected folders.
    Q_INVOKABLE void requestFullDiskAccess();
    Q_INVOKABLE void grantAccessForSkippedItems();

signals:
    void showOnboardingChanged();
    void showProtectedOverlayChanged();
    void protectedOverlayLabelChanged();
    void didAutoStartScanChanged();

private:
    void setProtectedOverlayLabel(std::optional<QString> label);
    void presentDeferredAccessSheet();
    void scheduleGrantClose();
    void onAccessChanged();
    bool hasFullDiskAccess() const;

    PermissionService& m_permissions;
    AppSettings& m_settings;
    platform::OneShotTimerFactory m_timers;
    ScanSession& m_session;
    const ReviewLaunchMode m_reviewLaunchMode;
    const bool m_accountEnabled;
    FdaSheetModel* m_fdaSheet = nullptr;

    bool m_showOnboarding = false;
    bool m_showProtectedOverlay = false;
    std::optional<QString> m_protectedOverlayLabel;
    bool m_didAutoStartScan = false;
    // The permissions review asks for the Full Disk Access sheet while the onboarding sheet is up: it comes after.
    bool m_accessSheetAfterOnboarding = false;
    bool m_windowShown = false;
    bool m_lastKnownAccess = false;
    // Increases with every showing of the sheet, so a grant close only dismisses the showing it belongs to.
    std::uint64_t m_overlayShowing = 0;
    std::vector<std::unique_ptr<platform::OneShotTimer>> m_grantCloses;
};

} // namespace vostrand
