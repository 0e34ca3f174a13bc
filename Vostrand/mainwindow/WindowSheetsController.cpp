/*
 * Decides which of the window's two sheets is up and when a scan starts without the user asking
 * for one. windowShown runs the launch once and from then on watches for access changes;
 * completing onboarding resumes the auto-scan that the sheet held back. A grant in the access
 * sheet goes through a delayed timer to a rescan and the closing of the sheet.
 */
#include "Vostrand/mainwindow/WindowSheetsController.h"

#include "Vostrand/filetree/ScanState.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/settings/AppSettings.h"

namespace vostrand {

// Onboarding starts visible only when it is asked for and accounts are enabled. Access changes are
// not watched yet: windowShown connects to them.
WindowSheetsController::WindowSheetsController(const MainWindowServices& services, ScanSession& session,
                                               ReviewLaunchMode reviewLaunchMode, bool initialShowOnboarding,
                                               QObject* parent)
    : QObject(parent)
    , m_permissions(*services.permissionService)
    , m_settings(*services.appSettings)
    , m_timers(services.timers)
    , m_session(session)
    , m_reviewLaunchMode(reviewLaunchMode)
    , m_accountEnabled(services.accountEnabled)
    , m_showOnboarding(initialShowOnboarding && services.accountEnabled)
{
    m_fdaSheet = new FdaSheetModel(m_permissions, services.revealApplication, services.track, this);
    connect(m_fdaSheet, &FdaSheetModel::granted, this, &WindowSheetsController::scheduleGrantClose);
    connect(&m_session, &ScanSession::fullDriveAccessNeeded, this,
            [this] { presentProtectedOverlay(ScanSession::kFullDriveLabel); });
}

WindowSheetsController::~WindowSheetsController() = default;

QVariant WindowSheetsController::protectedOverlayLabelValue() const
{
    return m_protectedOverlayLabel ? QVariant(*m_protectedOverlayLabel) : QVariant();
}

bool WindowSheetsController::hasFullDiskAccess() const
{
    return m_permissions.hasFullDiskAccess();
}

void WindowSheetsController::setShowOnboarding(bool show)
{
    if (show == m_showOnboarding)
        return;
    m_showOnboarding = show;
    emit showOnboardingChanged();
}

void WindowSheetsController::setProtectedOverlayLabel(std::optional<QString> label)
{
    if (label == m_protectedOverlayLabel)
        return;
    m_protectedOverlayLabel = std::move(label);
    emit protectedOverlayLabelChanged();
}

// MARK: launch

void WindowSheetsController::windowShown()
{
    if (m_windowShown)
        return;
    m_windowShown = true;
    // Taken before connecting, so that onAccessChanged compares with the state at launch and
    // access that was already there does not count as new.
    m_lastKnownAccess = hasFullDiskAccess();
    connect(&m_permissions, &PermissionService::hasFullDiskAccessChanged, this,
            &WindowSheetsController::onAccessChanged);

    if (m_reviewLaunchMode == ReviewLaunchMode::Onboarding) {
        if (m_accountEnabled)
            setShowOnboarding(true);
        // This mode starts no scan at launch; completing the sheet asks for it.
        return;
    }
    triggerAutoScanIfNeeded();
    if (m_reviewLaunchMode == ReviewLaunchMode::Permissions) {
        // One sheet at a time: onboarding first, the Full Disk Access sheet when it goes.
        if (m_showOnboarding)
            m_accessSheetAfterOnboarding = true;
        else
            presentProtectedOverlay(std::nullopt);
    }
}

void WindowSheetsController::triggerAutoScanIfNeeded()
{
    // Returning here leaves m_didAutoStartScan false, so a call held back by onboarding can still
    // succeed later. Once set, the flag is not cleared again.
    if (m_didAutoStartScan || m_showOnboarding || m_session.rootNode()
        || m_session.scanPhase() == ScanSession::ScanPhase::Scanning)
        return;
    m_didAutoStartScan = true;
    emit didAutoStartScanChanged();
    // The onboarding sheet may come up while the cache loads: then the launch leaves the tree to its completion.
    m_session.reopenLastScan([this] { return !m_showOnboarding; });
}

void WindowSheetsController::onAccessChanged()
{
    const bool access = hasFullDiskAccess();
    if (access == m_lastKnownAccess)
        return;
    m_lastKnownAccess = access;
    // The new state is already recorded, so a grant made while onboarding is up is not acted on
    // again when that sheet goes. Losing access starts nothing.
    if (!access || m_session.lastScanURL().isEmpty() || m_showOnboarding)
        return;
    m_session.rescan();
}

// MARK: onboarding sheet

void WindowSheetsController::completeOnboarding()
{
    if (!m_showOnboarding)
        return;
    // The review modes leave the setting alone, so a review run does not mark onboarding as done.
    if (m_reviewLaunchMode == ReviewLaunchMode::None)
        m_settings.setHasCompletedOnboarding(true);
    // Must come before the next call, which refuses to scan while the sheet is up.
    setShowOnboarding(false);
    triggerAutoScanIfNeeded();
    presentDeferredAccessSheet();
}

// Gives true when the sheet is down afterwards, also if it was not up at all. Unlike
// completeOnboarding, it neither stores the completion nor starts the auto-scan.
bool WindowSheetsController::closeOnboarding()
{
    if (!m_showOnboarding)
        return true;
    if (!onboardingClosable())
        return false;
    setShowOnboarding(false);
    presentDeferredAccessSheet();
    return true;
}

void WindowSheetsController::presentDeferredAccessSheet()
{
    if (!m_accessSheetAfterOnboarding)
        return;
    m_accessSheetAfterOnboarding = false;
    presentProtectedOverlay(std::nullopt);
}

// MARK: Full Disk Access sheet

void WindowSheetsController::presentProtectedOverlay(std::optional<QString> label)
{
    // Set before the sheet is announced, so that whoever reacts to showProtectedOverlayChanged
    // reads the new label.
    setProtectedOverlayLabel(std::move(label));
    // Already up: only the label changes. The showing keeps its number, so a pending grant close
    // still applies to it.
    if (m_showProtectedOverlay) {
        m_fdaSheet->setTriggerLabel(m_protectedOverlayLabel);
        return;
    }
    m_showProtectedOverlay = true;
    ++m_overlayShowing;
    emit showProtectedOverlayChanged();
    m_fdaSheet->present(m_protectedOverlayLabel);
}

void WindowSheetsController::dismissProtectedOverlay()
{
    if (!m_showProtectedOverlay)
        return;
    m_showProtectedOverlay = false;
    m_fdaSheet->dismissed();
    emit showProtectedOverlayChanged();
}

void WindowSheetsController::requestFullDiskAccess()
{
    presentProtectedOverlay(std::nullopt);
}

void WindowSheetsController::grantAccessForSkippedItems()
{
    presentProtectedOverlay(kProtectedFoldersLabel);
}

void WindowSheetsController::scheduleGrantClose()
{
    // Finished timers are cleared out here, at the next grant, and not in their own callback,
    // which would destroy a timer while its function runs.
    std::erase_if(m_grantCloses, [](const auto& timer) { return !timer->isActive(); });
    if (!m_timers)
        return;
    m_grantCloses.push_back(m_timers());
    // If the grant came in showing 3 and the sheet was closed and raised again within the delay,
    // the count is 4: the rescan runs, but the new showing stays up.
    const std::uint64_t showing = m_overlayShowing;
    m_grantCloses.back()->start(kGrantCloseDelay, [this, showing] {
        // Runs also when the sheet was closed meanwhile; the dismiss only closes the showing that asked for it.
        m_session.rescan();
        if (m_showProtectedOverlay && m_overlayShowing == showing)
            dismissProtectedOverlay();
    });
}

} // namespace vostrand
