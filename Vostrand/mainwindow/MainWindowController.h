#pragma once

#include "Platform/OneShotTimer.h"
#include "Vostrand/cleanup/DuplicateResultsCache.h"
#include "Vostrand/mainwindow/FdaSheetModel.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowServices.h"
#include "Vostrand/mainwindow/ReviewLaunchMode.h"
#include "Vostrand/mainwindow/ScanUpdatePump.h"
#include "Vostrand/mainwindow/SelectionHistory.h"
#include "Vostrand/scanning/NodeRef.h"
#include "Vostrand/filetree/ScanState.h"

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vostrand {

struct ScanCacheEntry;

// The state of one main window and every scan it runs: requests (with the "scan in progress" alert), the whole-drive
// permission rule, the engine choice, the update loop, installing, caching and reopening trees, the selection
// history and the Full Disk Access sheet.
//
// GUI thread only. Work off that thread (the solid-state probe, the cache load and save, the miss-reason read) is
// tagged with the generation it belongs to and its result is dropped when the window has moved on: a scan is current
// while its generation is; a launch load while no tree, no scan and no onboarding sheet have appeared. A new tree
// goes in only through installTree(), which also starts a fresh history.
class MainWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root creates each window's controller")

    Q_PROPERTY(ScanPhase scanPhase READ scanPhase NOTIFY scanStateChanged)
    Q_PROPERTY(QString progressPath READ progressPath NOTIFY scanStateChanged)
    Q_PROPERTY(qint64 filesScanned READ filesScanned NOTIFY scanStateChanged)
    Q_PROPERTY(qint64 foldersScanned READ foldersScanned NOTIFY scanStateChanged)
    Q_PROPERTY(double bytesScanned READ bytesScanned NOTIFY scanStateChanged)
    Q_PROPERTY(QString scanErrorMessage READ scanErrorMessage NOTIFY scanStateChanged)
    Q_PROPERTY(bool scanErrorIsPermissionDenied READ scanErrorIsPermissionDenied NOTIFY scanStateChanged)
    Q_PROPERTY(vostrand::NodeRef rootNode READ rootNode NOTIFY rootNodeChanged)
    Q_PROPERTY(vostrand::NodeRef selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged)
    Q_PROPERTY(vostrand::NodeRef hoveredNode READ hoveredNode WRITE setHoveredNode NOTIFY hoveredNodeChanged)
    Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)
    Q_PROPERTY(bool showOnboarding READ showOnboarding WRITE setShowOnboarding NOTIFY showOnboardingChanged)
    Q_PROPERTY(bool showProtectedOverlay READ showProtectedOverlay NOTIFY showProtectedOverlayChanged)
    // Null, or the words naming what the sheet would show.
    Q_PROPERTY(QVariant protectedOverlayLabel READ protectedOverlayLabelValue NOTIFY protectedOverlayLabelChanged)
    Q_PROPERTY(bool hasScanTask READ hasScanTask NOTIFY scanTaskChanged)
    Q_PROPERTY(QUrl lastScanURL READ lastScanURL NOTIFY lastScanURLChanged)
    // Null, or seconds.
    Q_PROPERTY(QVariant lastScanElapsed READ lastScanElapsedValue NOTIFY lastScanElapsedChanged)
    Q_PROPERTY(qint64 lastScanSkipped READ lastScanSkipped NOTIFY lastScanSkippedChanged)
    Q_PROPERTY(bool didAutoStartScan READ didAutoStartScan NOTIFY didAutoStartScanChanged)
    Q_PROPERTY(QUrl pendingScanRequest READ pendingScanRequest NOTIFY pendingScanRequestChanged)
    Q_PROPERTY(QVariantList navStack READ navStackList NOTIFY historyChanged)
    Q_PROPERTY(bool suppressNextHistoryPush READ suppressNextHistoryPush NOTIFY historyChanged)
    Q_PROPERTY(vostrand::NodeRef lastSelection READ lastSelection NOTIFY historyChanged)
    Q_PROPERTY(vostrand::reviewlaunch_meta::ReviewLaunchMode reviewLaunchMode READ reviewLaunchMode CONSTANT)

    // Derived, for the views.
    Q_PROPERTY(bool canNavigateBack READ canNavigateBack NOTIFY historyChanged)
    Q_PROPERTY(bool canNavigateUp READ canNavigateUp NOTIFY selectedNodeChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY pendingScanRequestChanged)
    Q_PROPERTY(QString rootName READ rootName NOTIFY rootNodeChanged)
    Q_PROPERTY(QString selectionPath READ selectionPath NOTIFY selectedNodeChanged)
    // One line on the scan: its progress, the shown tree's totals, or the failure.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY scanStateChanged)
    // The folder the list, the duplicates pane and the sunburst show.
    Q_PROPERTY(vostrand::NodeRef displayNode READ displayNode NOTIFY displayNodeChanged)
    Q_PROPERTY(bool isSelectedNodeInCollector READ isSelectedNodeInCollector NOTIFY selectedInCollectorChanged)
    // In the review modes the user may close the onboarding sheet; a first launch must finish it.
    Q_PROPERTY(bool onboardingClosable READ onboardingClosable CONSTANT)
    Q_PROPERTY(vostrand::FdaSheetModel* fdaSheet READ fdaSheet CONSTANT)
    Q_PROPERTY(vostrand::FolderChooser* folderChooser READ folderChooser CONSTANT)

public:
    enum class ScanPhase { Idle, Scanning, Complete, Failed };
    Q_ENUM(ScanPhase)

    static constexpr std::chrono::milliseconds kGrantCloseDelay {600};
    static inline const QString kFullDriveLabel = QStringLiteral("your full drive");
    static inline const QString kProtectedFoldersLabel = QStringLiteral("protected folders");
    static inline const QString kEmptyResultMessage =
        QStringLiteral("Scan returned no accessible files. Vostrand may need Full Disk Access.");

    MainWindowController(MainWindowServices services, ReviewLaunchMode reviewLaunchMode, bool initialShowOnboarding,
                         QObject* parent = nullptr);
    ~MainWindowController() override;

    const ScanState& scanState() const { return m_scanState; }
    ScanPhase scanPhase() const;
    QString progressPath() const;
    qint64 filesScanned() const { return m_scanState.progress.filesScanned; }
    qint64 foldersScanned() const { return m_scanState.progress.foldersScanned; }
    double bytesScanned() const { return static_cast<double>(m_scanState.progress.bytesScanned); }
    QString scanErrorMessage() const { return QString::fromStdString(m_scanState.error.message); }
    bool scanErrorIsPermissionDenied() const { return m_scanState.error.isPermissionDenied; }

    NodeRef rootNode() const { return m_rootNode; }
    NodeRef selectedNode() const { return m_selectedNode; }
    void setSelectedNode(const NodeRef& node);
    NodeRef hoveredNode() const { return m_hoveredNode; }
    void setHoveredNode(const NodeRef& node);
    QString filterText() const { return m_filterText; }
    void setFilterText(const QString& text);
    bool showOnboarding() const { return m_showOnboarding; }
    void setShowOnboarding(bool show);
    bool showProtectedOverlay() const { return m_showProtectedOverlay; }
    std::optional<QString> protectedOverlayLabel() const { return m_protectedOverlayLabel; }
    QVariant protectedOverlayLabelValue() const;
    bool hasScanTask() const { return m_scanTaskActive; }
    QUrl lastScanURL() const { return m_lastScanURL; }
    std::optional<double> lastScanElapsed() const { return m_lastScanElapsed; }
    QVariant lastScanElapsedValue() const;
    qint64 lastScanSkipped() const { return m_lastScanSkipped; }
    bool didAutoStartScan() const { return m_didAutoStartScan; }
    QUrl pendingScanRequest() const { return m_pendingScanRequest; }
    const std::vector<NodeRef>& navStack() const { return m_history.stack(); }
    QVariantList navStackList() const;
    bool suppressNextHistoryPush() const { return m_history.suppressNextPush(); }
    NodeRef lastSelection() const { return m_history.lastSelection(); }
    // The duplicates pane's remembered searches; a new tree empties them.
    DuplicateResultsCache& duplicateResultsByRootID() { return m_duplicateResults; }
    ReviewLaunchMode reviewLaunchMode() const { return m_reviewLaunchMode; }

    bool canNavigateBack() const { return !m_history.stack().empty(); }
    bool canNavigateUp() const;
    QString alertMessage() const;
    QString rootName() const;
    QString selectionPath() const;
    QString statusLine() const;
    NodeRef displayNode() const { return m_displayNode; }
    bool isSelectedNodeInCollector() const;
    bool onboardingClosable() const { return m_reviewLaunchMode != ReviewLaunchMode::None; }
    FdaSheetModel* fdaSheet() const { return m_fdaSheet; }
    FolderChooser* folderChooser() const { return m_services.folderChooser; }

    // Scan entry points.
    Q_INVOKABLE void requestScan(const QUrl& url);
    Q_INVOKABLE void requestWholeDriveScan();
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void openFolderPanel();
    // The in-progress alert's answers, and the alert going away.
    Q_INVOKABLE void cancelAndStartPending();
    Q_INVOKABLE void keepCurrentScan();
    Q_INVOKABLE void setAlertPresented(bool presented);
    Q_INVOKABLE QString currentScanLabel() const;

    // The Full Disk Access sheet: raised with a label (or none), closed by the sheet's buttons.
    void presentProtectedOverlay(std::optional<QString> label);
    Q_INVOKABLE void dismissProtectedOverlay();

    // The launch: run once when the window is first shown. The auto-scan may also be asked for by the onboarding
    // sheet's completion.
    Q_INVOKABLE void windowShown();
    Q_INVOKABLE void triggerAutoScanIfNeeded();

    Q_INVOKABLE void navigateBack();
    Q_INVOKABLE void navigateUp();

    // The toolbar's collector button.
    Q_INVOKABLE void addSelectedNodeToCollector();
    Q_INVOKABLE void removeSelectedNodeFromCollector();
    // The toolbar's badge: the sheet with its general headline. The status bar's skipped items: the sheet naming
    // the protected folders.
    Q_INVOKABLE void requestFullDiskAccess();
    Q_INVOKABLE void grantAccessForSkippedItems();

    // The onboarding sheet: the flow finished, or the user closed the sheet (refused on a first launch).
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE bool closeOnboarding();

signals:
    void scanStateChanged();
    void rootNodeChanged();
    void selectedNodeChanged();
    void hoveredNodeChanged();
    void filterTextChanged();
    void showOnboardingChanged();
    void showProtectedOverlayChanged();
    void protectedOverlayLabelChanged();
    void scanTaskChanged();
    void lastScanURLChanged();
    void lastScanElapsedChanged();
    void lastScanSkippedChanged();
    void didAutoStartScanChanged();
    void pendingScanRequestChanged();
    void historyChanged();
    void displayNodeChanged();
    void selectedInCollectorChanged();

private:
    struct RunningScan {
        std::uint64_t generation = 0;
        std::string path;
        bool wholeDrive = false;
        std::chrono::system_clock::time_point startedAt;
    };

    void startScanTask(const QUrl& url);
    void cancelScanTask();
    void startScan(const QUrl& url);
    void runEngine(const MainWindowServices::Engine& engine, ScanEntryRules::Options options);
    void handleUpdate(ScanUpdate update);
    void complete(const FileTreePtr& tree);
    void fail(const ScanError& error);
    void finishScanTask();

    void installTree(NodeRef root, NodeRef firstSelection);
    void setScanState(ScanState state);
    void setLastScanURL(const QUrl& url);
    void setLastScanElapsed(std::optional<double> seconds);
    void setLastScanSkipped(qint64 skipped);
    void setPendingScanRequest(const QUrl& url);
    void setProtectedOverlayLabel(std::optional<QString> label);
    void updateDisplayNode();
    void presentDeferredAccessSheet();

    bool launchLoadStillWanted() const;
    void adoptOrMiss(const QUrl& target, std::optional<ScanCacheEntry> entry);
    void onAccessChanged();
    void scheduleGrantClose();
    bool hasFullDiskAccess() const;

    MainWindowServices m_services;
    const ReviewLaunchMode m_reviewLaunchMode;
    FdaSheetModel* m_fdaSheet = nullptr;
    ScanUpdatePump* m_pump = nullptr;

    ScanState m_scanState;
    NodeRef m_rootNode;
    NodeRef m_selectedNode;
    NodeRef m_hoveredNode;
    QString m_filterText;
    bool m_showOnboarding = false;
    bool m_showProtectedOverlay = false;
    std::optional<QString> m_protectedOverlayLabel;
    bool m_scanTaskActive = false;
    QUrl m_lastScanURL;
    std::optional<double> m_lastScanElapsed;
    qint64 m_lastScanSkipped = 0;
    bool m_didAutoStartScan = false;
    QUrl m_pendingScanRequest;
    SelectionHistory m_history;
    DuplicateResultsCache m_duplicateResults;
    NodeRef m_displayNode;
    // The permissions review asks for the Full Disk Access sheet while the onboarding sheet is up: it comes after.
    bool m_accessSheetAfterOnboarding = false;

    RunningScan m_scan;
    std::uint64_t m_scanGeneration = 0;
    bool m_windowShown = false;
    bool m_lastKnownAccess = false;
    // Increases with every showing of the sheet, so a grant close only dismisses the showing it belongs to.
    std::uint64_t m_overlayShowing = 0;
    std::vector<std::unique_ptr<platform::OneShotTimer>> m_grantCloses;
};

} // namespace vostrand
