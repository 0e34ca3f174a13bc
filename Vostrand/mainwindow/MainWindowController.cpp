/*
 * Runs the main window's state: which scan is going, which tree is installed, what is selected and
 * which sheet is open. A scan passes from requestScan() through startScanTask() and startScan() to
 * runEngine(), and its updates come back through handleUpdate(), which ends in complete(), fail()
 * or the idle state. At launch a stored tree can take the place of a scan, and both ways meet in
 * installTree(). Work that finishes later checks on its return whether it is still wanted, by a
 * generation number for scans and by launchLoadStillWanted() for the launch load. The setters
 * signal real changes only, so the order of calls decides what a listener sees.
 */
#include "Vostrand/mainwindow/MainWindowController.h"

#include "Platform/WhenFinished.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/CollectorItems.h"
#include "Platform/LocalPath.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/analytics/VostrandScanStats.h"
#include "Vostrand/mainwindow/CacheReopening.h"
#include "Vostrand/mainwindow/DisplayNode.h"
#include "Vostrand/mainwindow/InitialSelection.h"
#include "Vostrand/mainwindow/ScanEvents.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/ScanCacheStore.h"

#include <QFile>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace vostrand {

namespace {

std::string pathOf(const QUrl& url)
{
    return LocalPath::bytesFromUrl(url).toStdString();
}

QUrl wholeDriveUrl()
{
    return LocalPath::urlFromBytes(QByteArrayLiteral("/"));
}

double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Cuts toward zero instead of rounding: 1.2349 seconds become 1234 milliseconds.
std::int64_t truncatedMilliseconds(double seconds)
{
    return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

// For display only: file names are bytes and may not be UTF-8.
QString displayText(std::string_view bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

MainWindowController::MainWindowController(MainWindowServices services, ReviewLaunchMode reviewLaunchMode,
                                           bool initialShowOnboarding, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_reviewLaunchMode(reviewLaunchMode)
    , m_pump(new ScanUpdatePump(m_services.timers, this))
    , m_showOnboarding(initialShowOnboarding && m_services.accountEnabled)
{
    // These two are used without a null check further on, while the collector items, the folder
    // chooser and the cache store are tested before use.
    Q_ASSERT(m_services.permissionService && m_services.appSettings);
    m_fdaSheet = new FdaSheetModel(*m_services.permissionService, m_services.revealApplication, this);
    connect(m_fdaSheet, &FdaSheetModel::granted, this, &MainWindowController::scheduleGrantClose);
    if (m_services.collectorItems)
        connect(&m_services.collectorItems->settings(), &AppSettings::collectorItemsChanged, this,
                &MainWindowController::selectedInCollectorChanged);
    // Both values derive from the selection, and the display node from the root as well, so they
    // follow these signals instead of being set by each caller.
    connect(this, &MainWindowController::selectedNodeChanged, this, &MainWindowController::selectedInCollectorChanged);
    connect(this, &MainWindowController::selectedNodeChanged, this, &MainWindowController::updateDisplayNode);
    connect(this, &MainWindowController::rootNodeChanged, this, &MainWindowController::updateDisplayNode);
}

MainWindowController::~MainWindowController()
{
    // Stops the updates and makes a late probe result stale before the members go.
    cancelScanTask();
}

// MARK: properties

MainWindowController::ScanPhase MainWindowController::scanPhase() const
{
    switch (m_scanState.kind) {
    case ScanState::Kind::idle: return ScanPhase::Idle;
    case ScanState::Kind::scanning: return ScanPhase::Scanning;
    case ScanState::Kind::complete: return ScanPhase::Complete;
    case ScanState::Kind::failed: return ScanPhase::Failed;
    }
    return ScanPhase::Idle;
}

QString MainWindowController::progressPath() const
{
    return displayText(m_scanState.progress.currentPath);
}

void MainWindowController::setSelectedNode(const NodeRef& node)
{
    if (node == m_selectedNode)
        return;
    m_selectedNode = node;
    emit selectedNodeChanged();
    // Each selection made here enters the history, including the one navigateBack() makes; the
    // history itself holds back the record for that step.
    m_history.recordChange(m_selectedNode);
    emit historyChanged();
}

void MainWindowController::setHoveredNode(const NodeRef& node)
{
    if (node == m_hoveredNode)
        return;
    m_hoveredNode = node;
    emit hoveredNodeChanged();
}

void MainWindowController::setFilterText(const QString& text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    emit filterTextChanged();
}

void MainWindowController::setShowOnboarding(bool show)
{
    if (show == m_showOnboarding)
        return;
    m_showOnboarding = show;
    emit showOnboardingChanged();
}

QVariant MainWindowController::protectedOverlayLabelValue() const
{
    return m_protectedOverlayLabel ? QVariant(*m_protectedOverlayLabel) : QVariant();
}

QVariant MainWindowController::lastScanElapsedValue() const
{
    return m_lastScanElapsed ? QVariant(*m_lastScanElapsed) : QVariant();
}

QVariantList MainWindowController::navStackList() const
{
    QVariantList list;
    for (const NodeRef& node : m_history.stack())
        list.append(QVariant::fromValue(node));
    return list;
}

void MainWindowController::updateDisplayNode()
{
    const NodeRef shown = vostrand::displayNode(m_rootNode, m_selectedNode);
    // The trees are compared as well, so a node from a newly installed tree replaces one of the
    // old tree that compares equal to it.
    if (shown == m_displayNode && shown.tree() == m_displayNode.tree())
        return;
    m_displayNode = shown;
    emit displayNodeChanged();
}

bool MainWindowController::isSelectedNodeInCollector() const
{
    if (!m_selectedNode || !m_services.collectorItems)
        return false;
    return m_services.collectorItems->contains(QByteArray::fromStdString(m_selectedNode->path()));
}

bool MainWindowController::canNavigateUp() const
{
    return m_selectedNode && !m_selectedNode.parent().isNull();
}

// The question exists while a request is parked. Clearing m_pendingScanRequest also clears this
// text.
QString MainWindowController::alertMessage() const
{
    if (m_pendingScanRequest.isEmpty())
        return {};
    return QStringLiteral("Vostrand is still scanning ") + currentScanLabel()
        + QStringLiteral(". Cancel that scan and start a new one for ")
        + LocalPath::displayName(LocalPath::bytesFromUrl(m_pendingScanRequest)) + QStringLiteral("?");
}

QString MainWindowController::rootName() const
{
    return m_rootNode ? displayText(m_rootNode->name()) : QString();
}

QString MainWindowController::selectionPath() const
{
    return m_selectedNode ? displayText(m_selectedNode->path()) : QString();
}

QString MainWindowController::statusLine() const
{
    const ScanProgress& progress = m_scanState.progress;
    switch (m_scanState.kind) {
    case ScanState::Kind::scanning:
        // All values go in through one arg() call, so a folder name containing "%2" is not taken
        // for a placeholder.
        return QStringLiteral("Scanning %1 \u2014 %2 files, %3 folders, %4")
            .arg(progressPath(), QLocale::system().toString(qint64(progress.filesScanned)),
                 QLocale::system().toString(qint64(progress.foldersScanned)),
                 SizeFormatter::format(progress.bytesScanned));
    case ScanState::Kind::failed:
        return scanErrorMessage();
    case ScanState::Kind::complete:
        if (m_rootNode) {
            QString line = QStringLiteral("%1 \u2014 %2, %3 files, %4 folders")
                               .arg(rootName(), SizeFormatter::format(m_rootNode->size()),
                                    QLocale::system().toString(qint64(m_rootNode->fileCount())),
                                    QLocale::system().toString(qint64(m_rootNode->directoryCount())));
            // Unset for a tree taken from the cache, which leaves the time out of the line.
            if (m_lastScanElapsed)
                line += QStringLiteral(", scanned in %1 s").arg(QLocale::system().toString(*m_lastScanElapsed, 'f', 1));
            return line;
        }
        return {};
    case ScanState::Kind::idle:
        break;
    }
    // An idle state can still have a tree: a cancelled scan, or one refused for lack of access,
    // leaves the previous one installed.
    return m_rootNode ? rootName() : QStringLiteral("Choose a folder to scan, or scan this computer.");
}

QString MainWindowController::currentScanLabel() const
{
    if (m_lastScanURL.isEmpty())
        return QStringLiteral("your last scan");
    const QByteArray path = LocalPath::bytesFromUrl(m_lastScanURL);
    if (InitialSelection::isWholeDrive(path.toStdString()))
        return kFullDriveLabel;
    return LocalPath::displayName(path);
}

bool MainWindowController::hasFullDiskAccess() const
{
    return m_services.permissionService->hasFullDiskAccess();
}

void MainWindowController::setScanState(ScanState state)
{
    // Equal states are dropped, so a repeated progress report does not make the window update
    // again.
    if (state == m_scanState)
        return;
    m_scanState = std::move(state);
    emit scanStateChanged();
}

void MainWindowController::setLastScanURL(const QUrl& url)
{
    if (url == m_lastScanURL)
        return;
    m_lastScanURL = url;
    emit lastScanURLChanged();
}

void MainWindowController::setLastScanElapsed(std::optional<double> seconds)
{
    if (seconds == m_lastScanElapsed)
        return;
    m_lastScanElapsed = seconds;
    emit lastScanElapsedChanged();
}

void MainWindowController::setLastScanSkipped(qint64 skipped)
{
    if (skipped == m_lastScanSkipped)
        return;
    m_lastScanSkipped = skipped;
    emit lastScanSkippedChanged();
}

void MainWindowController::setPendingScanRequest(const QUrl& url)
{
    if (url == m_pendingScanRequest)
        return;
    m_pendingScanRequest = url;
    emit pendingScanRequestChanged();
}

void MainWindowController::setProtectedOverlayLabel(std::optional<QString> label)
{
    if (label == m_protectedOverlayLabel)
        return;
    m_protectedOverlayLabel = std::move(label);
    emit protectedOverlayLabelChanged();
}

// MARK: scan entry points

void MainWindowController::requestScan(const QUrl& url)
{
    if (pathOf(url).empty())
        return; // not a local folder: nothing a scan could read
    // A running scan is not replaced without asking. The request is parked, and
    // cancelAndStartPending() or keepCurrentScan() settles it.
    if (m_scanState.kind == ScanState::Kind::scanning) {
        setPendingScanRequest(url);
        return;
    }
    startScanTask(url);
}

void MainWindowController::requestWholeDriveScan()
{
    requestScan(wholeDriveUrl());
}

// Does not ask first: a scan that is running is cancelled and its place taken.
void MainWindowController::rescan()
{
    if (m_lastScanURL.isEmpty())
        return;
    startScanTask(m_lastScanURL);
}

void MainWindowController::openFolderPanel()
{
    if (!m_services.folderChooser)
        return;
    m_services.folderChooser->choose([this](std::optional<QUrl> folder) {
        // A cancelled chooser changes nothing. A chosen folder takes the normal entry, so it can
        // still be parked behind a running scan.
        if (folder)
            requestScan(*folder);
    });
}

void MainWindowController::cancelAndStartPending()
{
    // A copy, because startScanTask() takes a reference and emits signals; a listener that closes
    // the alert clears the member while the scan is being started.
    const QUrl pending = m_pendingScanRequest;
    if (!pending.isEmpty())
        startScanTask(pending);
    setPendingScanRequest({});
}

void MainWindowController::keepCurrentScan()
{
    setPendingScanRequest({});
}

void MainWindowController::setAlertPresented(bool presented)
{
    if (!presented)
        setPendingScanRequest({});
}

// MARK: one scan

void MainWindowController::startScanTask(const QUrl& url)
{
    // Cancelling first gives the new scan its own generation number, which startScan() then stores
    // and captures.
    cancelScanTask();
    m_scanTaskActive = true;
    emit scanTaskChanged();
    startScan(url);
}

void MainWindowController::cancelScanTask()
{
    // The pump stops the updates of a running engine, while the number covers the time before an
    // engine exists, when a drive probe may still be on its way. The scan state is left as it was,
    // so the caller has to set the next one.
    ++m_scanGeneration;
    m_pump->cancel();
    finishScanTask();
}

// May be called when no task is active, as cancelScanTask() does before a first scan; the signal
// is sent once per task.
void MainWindowController::finishScanTask()
{
    if (!m_scanTaskActive)
        return;
    m_scanTaskActive = false;
    emit scanTaskChanged();
}

void MainWindowController::startScan(const QUrl& url)
{
    const std::string path = pathOf(url);
    const bool wholeDrive = InitialSelection::isWholeDrive(path);
    // Access is looked up afresh for a whole-drive scan, because the user may have granted it
    // since the last check. A single folder is scanned without this test.
    if (wholeDrive && !m_services.permissionService->refresh()) {
        // A refused scan may have replaced a running one, whose updates are gone now: the window must not go on
        // showing it as running. The previous tree and lastScanURL stay.
        if (m_scanState.kind == ScanState::Kind::scanning)
            setScanState(ScanState::idle());
        finishScanTask();
        presentProtectedOverlay(kFullDriveLabel);
        return;
    }

    // The selection and the hover go now, while the old tree stays installed until the new one
    // arrives, so a failed or cancelled scan does not empty the window.
    setSelectedNode({});
    setHoveredNode({});
    setLastScanURL(url);
    setLastScanElapsed(std::nullopt);
    const auto now = m_services.clock->now();
    ScanProgress initial;
    initial.currentPath = path;
    initial.startTime = now;
    setScanState(ScanState::scanning(initial));
    // complete() and fail() read the path, the kind and the start time from here, by which time
    // the scan state may have lost them.
    m_scan = RunningScan {m_scanGeneration, path, wholeDrive, now};

    Analytics::track(AnalyticsEvents::kScanStarted, ScanEvents::started(wholeDrive, hasFullDiskAccess()));

    // Settings and access are read once, at the start; a change made while the probe runs applies
    // from the next scan on.
    const ScanEntryRules::Options options {m_services.appSettings->showHiddenFiles(), hasFullDiskAccess()};
    if (!m_services.appSettings->useTurboScan()) {
        runEngine(m_services.scanService, options);
        return;
    }
    // The solid-state probe reads sysfs and the mount table: off the GUI thread, and only its own scan uses it.
    const std::uint64_t generation = m_scanGeneration;
    // Copied for the worker, which then does not touch the controller. Without a probe the drive
    // counts as not solid-state and the normal engine runs.
    auto probe = m_services.volumeIsSSD;
    platform::whenFinished(
        QtConcurrent::run([probe, path] { return probe ? probe(path) : false; }), this,
        [this, generation, options](bool solidState) {
            // A newer scan or a cancellation came while the probe ran. Going on would start an
            // engine for whatever m_scan holds now, a second time or after the user stopped it.
            if (generation != m_scanGeneration)
                return;
            if (solidState) {
                runEngine(m_services.turboScanService, options);
                return;
            }
            Analytics::track(AnalyticsEvents::kScanTurboSkipped, {{QStringLiteral("reason"), QStringLiteral("hdd")}});
            runEngine(m_services.scanService, options);
        });
}

void MainWindowController::runEngine(const MainWindowServices::Engine& engine, ScanEntryRules::Options options)
{
    // An engine that was not supplied gives an empty stream, handed to the pump in the same way as
    // a real one.
    ScanStream stream = engine ? engine(m_scan.path, options) : ScanStream();
    m_pump->start(std::move(stream), [this](ScanUpdate update) { handleUpdate(std::move(update)); });
}

// Progress keeps the task going; each other update ends it. What is neither progress, a tree nor
// an error is a cancellation, and the window returns to idle with the tree it had.
void MainWindowController::handleUpdate(ScanUpdate update)
{
    if (auto* progress = std::get_if<ScanProgress>(&update)) {
        setScanState(ScanState::scanning(std::move(*progress)));
        return;
    }
    if (auto* completed = std::get_if<ScanCompleted>(&update))
        complete(completed->tree);
    else if (auto* error = std::get_if<ScanError>(&update))
        fail(*error);
    else {
        setScanState(ScanState::idle());
        Analytics::track(AnalyticsEvents::kScanCancelled);
    }
    // Comes after the final state is set, so a listener to scanTaskChanged() does not find the
    // scan still marked as running.
    finishScanTask();
}

void MainWindowController::complete(const FileTreePtr& tree)
{
    std::optional<double> elapsed;
    std::int64_t skipped = 0;
    // Start time and skipped count live in the last progress report, so they are taken before the
    // state is replaced below.
    if (m_scanState.kind == ScanState::Kind::scanning) {
        elapsed = secondsBetween(m_scanState.progress.startTime, m_services.clock->now());
        skipped = m_scanState.progress.skippedItems;
    }
    setLastScanElapsed(elapsed);
    setLastScanSkipped(skipped);
    const std::int64_t durationMs = elapsed ? truncatedMilliseconds(*elapsed) : 0;

    // An empty result is a failure only if something was skipped. No children, size 0 and 3
    // skipped items fail; the same with 0 skipped is a folder that really is empty and succeeds.
    const bool succeeded = tree
        && (!tree->root().children().empty() || tree->root().size() != 0 || skipped <= 0);
    if (!succeeded) {
        const bool access = hasFullDiskAccess();
        setScanState(ScanState::failed({kEmptyResultMessage.toStdString(), !access}));
        VostrandScanStats::shared().recordFailure(1);
        Analytics::track(AnalyticsEvents::kScanFailed, ScanEvents::failedEmpty(skipped, durationMs, access, m_scan.wholeDrive));
        if (!hasFullDiskAccess())
            presentProtectedOverlay(kFullDriveLabel);
        return;
    }

    const NodeRef root = NodeRef::root(tree);
    // The tree goes in before the complete state, because statusLine() and other readers of that
    // state look at m_rootNode.
    installTree(root, InitialSelection::preferredInitialDisplayNode(root, m_scan.path, m_services.homePath));
    setScanState(ScanState::complete());
    // Each settings change rewrites the settings file and syncs it to disk: in a turn of its own, not in the one
    // that hands the tree to the window.
    QMetaObject::invokeMethod(
        this,
        [settings = m_services.appSettings, url = m_lastScanURL] {
            // The URL was copied when the call was queued, so a scan started before this turn does
            // not change what is remembered.
            settings->setLastScanURL(url);
            settings->addRecentScan(url);
        },
        Qt::QueuedConnection);
    // Stored under the path that was scanned, with the lifetime that a later launch checks through
    // CacheReopening.
    if (m_services.cacheStore)
        m_services.cacheStore->saveInBackground(m_scan.path, tree, CacheReopening::kTtlHours);
    VostrandScanStats::shared().recordCompletion(tree->root().fileCount(), 1);
    Analytics::track(AnalyticsEvents::kScanCompleted, ScanEvents::completed(tree->root(), skipped, durationMs,
                                                                   hasFullDiskAccess(), m_scan.wholeDrive));
}

void MainWindowController::fail(const ScanError& error)
{
    setScanState(ScanState::failed(error));
    VostrandScanStats::shared().recordFailure(1);
    // Measured from m_scan, since the failed state set above has already replaced the progress
    // with its start time.
    const std::int64_t durationMs =
        truncatedMilliseconds(secondsBetween(m_scan.startedAt, m_services.clock->now()));
    Analytics::track(AnalyticsEvents::kScanFailed, ScanEvents::failedWithError(error, durationMs, hasFullDiskAccess(),
                                                                       m_scan.wholeDrive));
    // The sheet is offered where access could help; with access already granted, a denied folder
    // has some other cause.
    if (error.isPermissionDenied && !hasFullDiskAccess())
        presentProtectedOverlay(kFullDriveLabel);
}

void MainWindowController::installTree(NodeRef root, NodeRef firstSelection)
{
    // Holds the old tree until the end of this method, so replacing m_rootNode does not free it on
    // the spot.
    FileTreePtr previous = m_rootNode.tree();
    m_rootNode = std::move(root);
    emit rootNodeChanged();
    // Compared before the assignment below, after which the old selection is gone.
    const bool selectionChanged = !(firstSelection == m_selectedNode);
    m_selectedNode = firstSelection;
    // Started over instead of added to, so going back does not lead to nodes of the replaced tree.
    m_history.reset(firstSelection);
    m_duplicateResults.clear();
    // The display node was last worked out during rootNodeChanged(), when the old selection was
    // still in place. It is worked out again in both cases, through the signal or directly.
    if (selectionChanged)
        emit selectedNodeChanged();
    else
        updateDisplayNode();
    emit historyChanged();
    // Giving a tree of millions of nodes back takes tens of milliseconds. The views let go of the old one in this
    // turn; the reference held here goes last, on a worker, a turn later.
    if (previous) {
        QMetaObject::invokeMethod(
            this,
            [previous = std::move(previous)]() mutable {
                QThreadPool::globalInstance()->start([tree = std::move(previous)]() mutable { tree.reset(); });
            },
            Qt::QueuedConnection);
    }
}

// MARK: history

void MainWindowController::navigateBack()
{
    if (m_history.stack().empty())
        return;
    const NodeRef node = m_history.back();
    if (node == m_selectedNode) {
        // No selection change follows, so nothing would take the suppression: take it here, or the user's next
        // change would go unrecorded.
        m_history.recordChange(node);
        emit historyChanged();
        return;
    }
    setSelectedNode(node);
}

// A step up is an ordinary selection change, so navigateBack() can undo it. At the root, or with
// nothing selected, it does nothing.
void MainWindowController::navigateUp()
{
    if (canNavigateUp())
        setSelectedNode(m_selectedNode.parent());
}

// MARK: toolbar and status bar commands

void MainWindowController::addSelectedNodeToCollector()
{
    if (!m_selectedNode || !m_services.collectorItems)
        return;
    // Already collected: no second entry and no event; refused folders are reported by the collector items.
    m_services.collectorItems->add(QByteArray::fromStdString(m_selectedNode->path()), CollectorItems::kSourceToolbar);
}

void MainWindowController::removeSelectedNodeFromCollector()
{
    if (!m_selectedNode || !m_services.collectorItems)
        return;
    m_services.collectorItems->remove(QByteArray::fromStdString(m_selectedNode->path()));
}

void MainWindowController::requestFullDiskAccess()
{
    presentProtectedOverlay(std::nullopt);
}

void MainWindowController::grantAccessForSkippedItems()
{
    presentProtectedOverlay(kProtectedFoldersLabel);
}

// MARK: onboarding sheet

void MainWindowController::completeOnboarding()
{
    if (!m_showOnboarding)
        return;
    // A review launch leaves the setting alone, so trying the sheet out does not mark onboarding
    // as done for normal launches.
    if (m_reviewLaunchMode == ReviewLaunchMode::None)
        m_services.appSettings->setHasCompletedOnboarding(true);
    // Hidden first, because triggerAutoScanIfNeeded() returns while onboarding is showing, and the
    // access sheet waits for it to go.
    setShowOnboarding(false);
    triggerAutoScanIfNeeded();
    presentDeferredAccessSheet();
}

// The result says whether the sheet is closed now, which includes the case where it was not open.
// Unlike completeOnboarding(), this neither stores the completion nor starts the launch scan.
bool MainWindowController::closeOnboarding()
{
    if (!m_showOnboarding)
        return true;
    if (!onboardingClosable())
        return false;
    setShowOnboarding(false);
    presentDeferredAccessSheet();
    return true;
}

void MainWindowController::presentDeferredAccessSheet()
{
    if (!m_accessSheetAfterOnboarding)
        return;
    // Cleared before presenting, so the postponed sheet appears once.
    m_accessSheetAfterOnboarding = false;
    presentProtectedOverlay(std::nullopt);
}

// MARK: Full Disk Access sheet

void MainWindowController::presentProtectedOverlay(std::optional<QString> label)
{
    setProtectedOverlayLabel(std::move(label));
    // A sheet already open just gets the new label. m_overlayShowing stays, so a close scheduled
    // for this showing still applies to it.
    if (m_showProtectedOverlay) {
        m_fdaSheet->setTriggerLabel(m_protectedOverlayLabel);
        return;
    }
    m_showProtectedOverlay = true;
    // Numbers each showing, so that a delayed close can tell the sheet it was meant for from one
    // opened later.
    ++m_overlayShowing;
    emit showProtectedOverlayChanged();
    m_fdaSheet->present(m_protectedOverlayLabel);
}

void MainWindowController::dismissProtectedOverlay()
{
    if (!m_showProtectedOverlay)
        return;
    m_showProtectedOverlay = false;
    m_fdaSheet->dismissed();
    emit showProtectedOverlayChanged();
}

void MainWindowController::scheduleGrantClose()
{
    // Finished timers are dropped on the next grant and not in their own callback, where a timer
    // would be destroyed while its function is still running.
    std::erase_if(m_grantCloses, [](const auto& timer) { return !timer->isActive(); });
    if (!m_services.timers)
        return;
    m_grantCloses.push_back(m_services.timers());
    // If showing 1 is granted and closed by hand, and showing 2 opens before the delay ends, the
    // rescan still runs but sheet 2 stays open.
    const std::uint64_t showing = m_overlayShowing;
    m_grantCloses.back()->start(kGrantCloseDelay, [this, showing] {
        // Runs also when the sheet was closed meanwhile; the dismiss only closes the showing that asked for it.
        rescan();
        if (m_showProtectedOverlay && m_overlayShowing == showing)
            dismissProtectedOverlay();
    });
}

// MARK: launch

void MainWindowController::windowShown()
{
    // A window can be shown again after being hidden; the launch steps and the connection below
    // must happen once.
    if (m_windowShown)
        return;
    m_windowShown = true;
    // The starting value has to be known before the signal is connected, since onAccessChanged()
    // compares against it.
    m_lastKnownAccess = hasFullDiskAccess();
    connect(m_services.permissionService, &PermissionService::hasFullDiskAccessChanged, this,
            &MainWindowController::onAccessChanged);

    if (m_reviewLaunchMode == ReviewLaunchMode::Onboarding) {
        if (m_services.accountEnabled)
            setShowOnboarding(true);
        return;
    }
    // Does nothing while onboarding is open; completeOnboarding() calls it again once the sheet is
    // gone.
    triggerAutoScanIfNeeded();
    if (m_reviewLaunchMode == ReviewLaunchMode::Permissions) {
        // One sheet at a time: onboarding first, the Full Disk Access sheet when it goes.
        if (m_showOnboarding)
            m_accessSheetAfterOnboarding = true;
        else
            presentProtectedOverlay(std::nullopt);
    }
}

// Asked again after each step that ran elsewhere: meanwhile the user may have started a scan, a
// tree may have arrived or onboarding may have opened, and the launch load must not override them.
bool MainWindowController::launchLoadStillWanted() const
{
    return m_rootNode.isNull() && !m_showOnboarding && m_scanState.kind != ScanState::Kind::scanning;
}

void MainWindowController::triggerAutoScanIfNeeded()
{
    if (m_didAutoStartScan || m_showOnboarding || m_rootNode || m_scanState.kind == ScanState::Kind::scanning)
        return;
    // Set before the load begins, so a second call does not start another one while the first is
    // still reading.
    m_didAutoStartScan = true;
    emit didAutoStartScanChanged();

    const QUrl remembered = m_services.appSettings->lastScanURL();
    // A first launch has no remembered folder and looks for a stored tree of the whole drive.
    const QUrl target = remembered.isEmpty() ? wholeDriveUrl() : remembered;
    if (!m_services.cacheStore) {
        // With no store this takes the same route as a miss, which records the reason and scans.
        adoptOrMiss(target, std::nullopt);
        return;
    }
    platform::whenFinished(m_services.cacheStore->loadInBackground(pathOf(target)), this,
                           [this, target](std::optional<ScanCacheEntry> entry) { adoptOrMiss(target, std::move(entry)); });
}

void MainWindowController::adoptOrMiss(const QUrl& target, std::optional<ScanCacheEntry> entry)
{
    if (!launchLoadStillWanted())
        return;
    const std::string path = pathOf(target);
    // The entry needs a tree and must be fresh enough; a stale one is treated like a missing one.
    if (entry && entry->tree && CacheReopening::isFresh(entry->meta, m_services.clock->now())) {
        setLastScanURL(target);
        // No scan ran in this session, so there is no duration to show and the skipped count of an
        // earlier one must not remain.
        setLastScanElapsed(std::nullopt);
        setLastScanSkipped(0);
        const NodeRef root = NodeRef::root(entry->tree);
        installTree(root, InitialSelection::preferredInitialDisplayNode(root, path, m_services.homePath));
        setScanState(ScanState::complete());
        Analytics::track(AnalyticsEvents::kScanCacheHit,
                         {{QStringLiteral("root"), displayText(path)},
                          {QStringLiteral("age_hours"),
                           CacheReopening::ageHours(entry->meta, m_services.clock->now())}});
        return;
    }

    auto recordMissAndScan = [this, path](const QString& reason) {
        // Checked a second time because the reason may have been read on a worker, leaving time
        // for the user to start something else.
        if (!launchLoadStillWanted())
            return;
        Analytics::track(AnalyticsEvents::kScanCacheMiss,
                         {{QStringLiteral("root"), displayText(path)}, {QStringLiteral("reason"), reason}});
        // A miss scans the whole drive, also when the target was a remembered folder. Going
        // through requestScan() means the access check applies here too.
        requestWholeDriveScan();
    };
    if (!m_services.cacheStore) {
        recordMissAndScan(QStringLiteral("no_cache"));
        return;
    }
    // The sidecar may be anything by now (a FIFO, a huge file): read it off the GUI thread.
    const std::string sidecar = m_services.cacheStore->sidecarPath(path);
    platform::whenFinished(QtConcurrent::run([sidecar] { return CacheReopening::missReason(sidecar); }), this,
                           recordMissAndScan);
}

void MainWindowController::onAccessChanged()
{
    const bool access = hasFullDiskAccess();
    if (access == m_lastKnownAccess)
        return;
    // Updated before the checks below, so each change is handled once. Access going from false to
    // true rescans; going back to false is just remembered. A grant made during onboarding is
    // noted here without a rescan.
    m_lastKnownAccess = access;
    if (!access || m_lastScanURL.isEmpty() || m_showOnboarding)
        return;
    rescan();
}

} // namespace vostrand
