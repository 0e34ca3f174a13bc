/*
 * Runs one scan at a time for a main window and keeps its state, its tree and the facts about the
 * last scan. A request goes through startScanTask() and startScan() to an engine, whose stream the
 * pump feeds to handleUpdate(); that ends in complete(), fail() or idle. At launch,
 * reopenLastScan() tries the cached tree first and falls back to a scan. Each cancel raises
 * m_scanGeneration, which makes late answers of the solid-state probe stale. A new tree replaces
 * the old one only through installTree(), so a failed or cancelled scan leaves the previous tree
 * in place.
 */
#include "Vostrand/mainwindow/ScanSession.h"

#include "Platform/LocalPath.h"
#include "Platform/WhenFinished.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/diagnostics/VostrandScanStats.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/mainwindow/CacheReopening.h"
#include "Vostrand/mainwindow/InitialSelection.h"
#include "Vostrand/mainwindow/ScanEvents.h"
#include "Vostrand/mainwindow/SelectionModel.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/settings/AppSettings.h"

#include <QFile>
#include <QLocale>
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

// Drops the fraction of a millisecond: 1.2349 s becomes 1234.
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

ScanSession::ScanSession(MainWindowServices services, SelectionModel& selection, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_selection(selection)
    , m_pump(new ScanUpdatePump(m_services.timers, this))
{
    // Both are used further on without a null test, while the cache store and the folder chooser
    // are tested where they are used.
    Q_ASSERT(m_services.permissionService && m_services.appSettings);
}

ScanSession::~ScanSession()
{
    // The pump is a child object and is still alive here; QObject's destructor deletes it only
    // after this body. If a scan task is active, this still emits scanTaskChanged.
    cancelScanTask();
}

void ScanSession::track(const QString& name, const QVariantMap& properties) const
{
    if (m_services.track)
        m_services.track(name, properties);
}

// MARK: properties

ScanSession::ScanPhase ScanSession::scanPhase() const
{
    switch (m_scanState.kind) {
    case ScanState::Kind::idle: return ScanPhase::Idle;
    case ScanState::Kind::scanning: return ScanPhase::Scanning;
    case ScanState::Kind::complete: return ScanPhase::Complete;
    case ScanState::Kind::failed: return ScanPhase::Failed;
    }
    return ScanPhase::Idle;
}

QString ScanSession::progressPath() const
{
    return displayText(m_scanState.progress.currentPath);
}

QVariant ScanSession::lastScanElapsedValue() const
{
    return m_lastScanElapsed ? QVariant(*m_lastScanElapsed) : QVariant();
}

QString ScanSession::alertMessage() const
{
    if (m_pendingScanRequest.isEmpty())
        return {};
    return QStringLiteral("Vostrand is still scanning ") + currentScanLabel()
        + QStringLiteral(". Cancel that scan and start a new one for ")
        + LocalPath::displayName(LocalPath::bytesFromUrl(m_pendingScanRequest)) + QStringLiteral("?");
}

QString ScanSession::rootName() const
{
    return m_rootNode ? displayText(m_rootNode->name()) : QString();
}

QString ScanSession::statusLine() const
{
    // The arg() calls with several strings replace all the places in one pass, so a folder name
    // containing "%2" is not taken for a place marker.
    const ScanProgress& progress = m_scanState.progress;
    switch (m_scanState.kind) {
    case ScanState::Kind::scanning:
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
            // A tree from the cache has no elapsed time and so no such ending. A scan of 12.34 s
            // reads "scanned in 12.3 s" in an English locale.
            if (m_lastScanElapsed)
                line += QStringLiteral(", scanned in %1 s").arg(QLocale::system().toString(*m_lastScanElapsed, 'f', 1));
            return line;
        }
        return {};
    case ScanState::Kind::idle:
        break;
    }
    // Idle with a tree happens when a later scan was cancelled or refused: the earlier tree is
    // still shown, so its name stands here.
    return m_rootNode ? rootName() : QStringLiteral("Choose a folder to scan, or scan this computer.");
}

QString ScanSession::currentScanLabel() const
{
    if (m_lastScanURL.isEmpty())
        return QStringLiteral("your last scan");
    const QByteArray path = LocalPath::bytesFromUrl(m_lastScanURL);
    if (InitialSelection::isWholeDrive(path.toStdString()))
        return kFullDriveLabel;
    return LocalPath::displayName(path);
}

bool ScanSession::hasFullDiskAccess() const
{
    return m_services.permissionService->hasFullDiskAccess();
}

// Like the setters below, stores the value before emitting, so listeners read the new one, and
// stays silent when nothing changed.
void ScanSession::setScanState(ScanState state)
{
    if (state == m_scanState)
        return;
    m_scanState = std::move(state);
    emit scanStateChanged();
}

void ScanSession::setLastScanURL(const QUrl& url)
{
    if (url == m_lastScanURL)
        return;
    m_lastScanURL = url;
    emit lastScanURLChanged();
}

void ScanSession::setLastScanElapsed(std::optional<double> seconds)
{
    if (seconds == m_lastScanElapsed)
        return;
    m_lastScanElapsed = seconds;
    emit lastScanElapsedChanged();
}

void ScanSession::setLastScanSkipped(qint64 skipped)
{
    if (skipped == m_lastScanSkipped)
        return;
    m_lastScanSkipped = skipped;
    emit lastScanSkippedChanged();
}

void ScanSession::setPendingScanRequest(const QUrl& url)
{
    if (url == m_pendingScanRequest)
        return;
    m_pendingScanRequest = url;
    emit pendingScanRequestChanged();
}

// MARK: scan entry points

void ScanSession::requestScan(const QUrl& url)
{
    if (m_stoppedForQuit || pathOf(url).empty())
        return; // not a local folder: nothing a scan could read
    // The running scan is not replaced without consent: the URL waits for cancelAndStartPending()
    // or keepCurrentScan(). A second request during the same scan overwrites the first, so at most
    // one waits.
    if (m_scanState.kind == ScanState::Kind::scanning) {
        setPendingScanRequest(url);
        return;
    }
    startScanTask(url);
}

void ScanSession::requestWholeDriveScan()
{
    requestScan(wholeDriveUrl());
}

void ScanSession::rescan()
{
    if (m_lastScanURL.isEmpty())
        return;
    // Goes past requestScan(), so a running scan is replaced without the question.
    startScanTask(m_lastScanURL);
}

void ScanSession::openFolderPanel()
{
    if (!m_services.folderChooser)
        return;
    // The choice may come after another scan has begun; passing it through requestScan() then
    // makes it a pending request. No folder means no scan.
    m_services.folderChooser->choose([this](std::optional<QUrl> folder) {
        if (folder)
            requestScan(*folder);
    });
}

void ScanSession::cancelAndStartPending()
{
    // A copy, because starting the scan emits signals, and a listener that clears the pending
    // request would otherwise change the URL in use. It works the same when the old scan has ended
    // in the meantime.
    const QUrl pending = m_pendingScanRequest;
    if (!pending.isEmpty())
        startScanTask(pending);
    setPendingScanRequest({});
}

void ScanSession::keepCurrentScan()
{
    setPendingScanRequest({});
}

void ScanSession::setAlertPresented(bool presented)
{
    // Closing the alert counts as keeping the current scan; true changes nothing.
    if (!presented)
        setPendingScanRequest({});
}

// MARK: one scan

void ScanSession::startScanTask(const QUrl& url)
{
    if (m_stoppedForQuit)
        return;
    // Cancelling comes first: it raises the generation, and startScan() must record the new
    // number, or its own probe's answer would be dropped as stale.
    cancelScanTask();
    // A scan asked for before the launch's load: the launch will not take the tree the app began loading.
    if (m_services.cacheStore)
        m_services.cacheStore->discardPrefetch();
    m_scanTaskActive = true;
    emit scanTaskChanged();
    startScan(url);
}

void ScanSession::stopForQuit()
{
    // Set before anything is emitted, so a listener that asks for a scan in response is already
    // refused. Nothing in this code clears it again.
    m_stoppedForQuit = true;
    setPendingScanRequest({});
    const bool scanning = m_scanState.kind == ScanState::Kind::scanning;
    cancelScanTask();
    // cancelScanTask() leaves the scan state to its callers; without this the window would go on
    // showing a running scan.
    if (scanning)
        setScanState(ScanState::idle());
}

void ScanSession::cancelScanTask()
{
    // Two steps because a scan waits in one of two places: on the solid-state probe, whose answer
    // the new generation voids, or on the engine's stream, which the pump drops.
    ++m_scanGeneration;
    m_pump->cancel();
    finishScanTask();
}

void ScanSession::finishScanTask()
{
    // May be called with no task active, as the first scan's cancelScanTask() does; the signal
    // goes out only on a real end.
    if (!m_scanTaskActive)
        return;
    m_scanTaskActive = false;
    emit scanTaskChanged();
}

void ScanSession::startScan(const QUrl& url)
{
    const std::string path = pathOf(url);
    const bool wholeDrive = InitialSelection::isWholeDrive(path);
    // Only a whole-drive scan refreshes the permission and can be refused; for a folder the second
    // test is not even run. This stands before the selection and the last scan's facts are reset,
    // so a refusal leaves them alone.
    if (wholeDrive && !m_services.permissionService->refresh()) {
        // A refused scan may have replaced a running one, whose updates are gone now: the window must not go on
        // showing it as running. The previous tree and lastScanURL stay.
        if (m_scanState.kind == ScanState::Kind::scanning)
            setScanState(ScanState::idle());
        finishScanTask();
        emit fullDriveAccessNeeded();
        return;
    }

    // Only the selection and the hover are cleared. m_rootNode keeps the previous tree until
    // complete() installs the next.
    m_selection.select({});
    m_selection.hover({});
    setLastScanURL(url);
    setLastScanElapsed(std::nullopt);
    const auto now = m_services.clock->now();
    // The state becomes scanning before the probe or an engine has answered. A request made in
    // that gap is therefore held as pending, and a scan that completes without any progress value
    // still has a start time to measure from.
    ScanProgress initial;
    initial.currentPath = path;
    initial.startTime = now;
    setScanState(ScanState::scanning(initial));
    // Kept apart from the scan state, which the end of the scan overwrites: the closing events and
    // the cache save still need the path, target and start. It must be set before runEngine(),
    // which reads the path.
    m_scan = RunningScan {m_scanGeneration, path, wholeDrive, now};

    track(AnalyticsEvents::kScanStarted, ScanEvents::started(wholeDrive, hasFullDiskAccess()));

    const ScanEntryRules::Options options {m_services.appSettings->showHiddenFiles(), hasFullDiskAccess()};
    if (!m_services.appSettings->useTurboScan()) {
        runEngine(m_services.scanService, options);
        return;
    }
    // The solid-state probe reads sysfs and the mount table: off the GUI thread, and only its own scan uses it.
    const std::uint64_t generation = m_scanGeneration;
    // The worker gets copies of the function and the path, so it does not touch the session, which
    // may be gone before the probe returns. With no probe the answer is false, and the sequential
    // engine runs.
    auto probe = m_services.volumeIsSSD;
    platform::whenFinished(
        QtConcurrent::run([probe, path] { return probe ? probe(path) : false; }), this,
        [this, generation, options](bool solidState) {
            // If scan 3 is replaced while its probe runs, the answer arrives with generation 3
            // against a current 4 and is dropped; otherwise it would start a second engine for the
            // new scan.
            if (generation != m_scanGeneration)
                return;
            if (solidState) {
                runEngine(m_services.turboScanService, options);
                return;
            }
            track(AnalyticsEvents::kScanTurboSkipped, {{QStringLiteral("reason"), QStringLiteral("hdd")}});
            runEngine(m_services.scanService, options);
        });
}

void ScanSession::runEngine(const MainWindowServices::Engine& engine, ScanEntryRules::Options options)
{
    // Calling an empty std::function would throw, so a missing engine gives an empty stream
    // instead.
    ScanStream stream = engine ? engine(m_scan.path, options) : ScanStream();
    m_pump->start(std::move(stream), [this](ScanUpdate update) { handleUpdate(std::move(update)); });
}

void ScanSession::handleUpdate(ScanUpdate update)
{
    // Progress is the one update that leaves the task active. The other three end it: a tree, an
    // error, or the remaining alternative, which counts as cancelled.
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
        track(AnalyticsEvents::kScanCancelled);
    }
    // Comes after the state has its final value, so listeners to scanTaskChanged do not find the
    // scan still running.
    finishScanTask();
}

void ScanSession::complete(const FileTreePtr& tree)
{
    std::optional<double> elapsed;
    std::int64_t skipped = 0;
    // Read now, because the start time and skipped count live in the scanning state, which the
    // calls below replace.
    if (m_scanState.kind == ScanState::Kind::scanning) {
        elapsed = secondsBetween(m_scanState.progress.startTime, m_services.clock->now());
        skipped = m_scanState.progress.skippedItems;
    }
    setLastScanElapsed(elapsed);
    setLastScanSkipped(skipped);
    const std::int64_t durationMs = elapsed ? truncatedMilliseconds(*elapsed) : 0;

    // An empty result fails only when something was skipped. No children, size 0 and 3 skipped
    // items is a failure; the same with 0 skipped is a truly empty folder and succeeds. One child
    // or a nonzero size succeeds whatever was skipped.
    const bool succeeded = tree
        && (!tree->root().children().empty() || tree->root().size() != 0 || skipped <= 0);
    if (!succeeded) {
        const bool access = hasFullDiskAccess();
        // Without full disk access the empty result is put down to a refused permission. The
        // previous tree stays installed.
        setScanState(ScanState::failed({kEmptyResultMessage.toStdString(), !access}));
        VostrandScanStats::shared().recordFailure(1);
        track(AnalyticsEvents::kScanFailed, ScanEvents::failedEmpty(skipped, durationMs, access, m_scan.wholeDrive));
        if (!hasFullDiskAccess())
            emit fullDriveAccessNeeded();
        return;
    }

    const NodeRef root = NodeRef::root(tree);
    // The tree goes in before the state turns complete, since statusLine() reads m_rootNode in
    // that state and listeners would otherwise see the old tree as the new result.
    installTree(root, InitialSelection::preferredInitialDisplayNode(root, m_scan.path, m_services.homePath));
    setScanState(ScanState::complete());
    // Each settings change rewrites the settings file and syncs it to disk: in a turn of its own, not in the one
    // that hands the tree to the window.
    QMetaObject::invokeMethod(
        this,
        [settings = m_services.appSettings, url = m_lastScanURL] {
            settings->setLastScanURL(url);
            settings->addRecentScan(url);
        },
        Qt::QueuedConnection);
    // Stored under the scanned path, which reopenLastScan() derives again from the remembered URL
    // at a later launch.
    if (m_services.cacheStore)
        m_services.cacheStore->saveInBackground(m_scan.path, tree, CacheReopening::kTtlHours);
    VostrandScanStats::shared().recordCompletion(tree->root().fileCount(), 1);
    track(AnalyticsEvents::kScanCompleted,
          ScanEvents::completed(tree->root(), skipped, durationMs, hasFullDiskAccess(), m_scan.wholeDrive));
}

void ScanSession::fail(const ScanError& error)
{
    setScanState(ScanState::failed(error));
    VostrandScanStats::shared().recordFailure(1);
    // Measured from m_scan, because the failed state set above has replaced the one holding the
    // progress.
    const std::int64_t durationMs =
        truncatedMilliseconds(secondsBetween(m_scan.startedAt, m_services.clock->now()));
    track(AnalyticsEvents::kScanFailed,
          ScanEvents::failedWithError(error, durationMs, hasFullDiskAccess(), m_scan.wholeDrive));
    if (error.isPermissionDenied && !hasFullDiskAccess())
        emit fullDriveAccessNeeded();
}

void ScanSession::installTree(NodeRef root, NodeRef firstSelection)
{
    // The order matters: the selection model gets the new tree before rootNodeChanged, so
    // listeners find both on the same tree, and the first selection follows once they have been
    // told. Duplicate results belong to the old tree and are dropped with it.
    FileTreePtr previous = m_rootNode.tree();
    m_rootNode = std::move(root);
    m_selection.showTree(m_rootNode);
    emit rootNodeChanged();
    m_duplicateResults.clear();
    m_selection.reset(std::move(firstSelection));
    // The views let go of the old tree in this turn and may still read its nodes until it ends; the reference held
    // here goes a turn later (a large tree is then unmapped off this thread, whoever lets go last).
    if (previous)
        QMetaObject::invokeMethod(this, [previous = std::move(previous)] {}, Qt::QueuedConnection);
}

// MARK: launch

void ScanSession::reopenLastScan(std::function<bool()> stillWanted)
{
    // Asked again each time an answer arrives, not just once: after the cache load and, on a miss,
    // before the fallback scan. An empty function counts as not wanted, so the launch then loads
    // nothing.
    m_launchStillWanted = std::move(stillWanted);
    const QUrl target = reopenTarget(*m_services.appSettings);
    if (!m_services.cacheStore) {
        adoptOrMiss(target, std::nullopt);
        return;
    }
    platform::whenFinished(m_services.cacheStore->loadInBackground(pathOf(target)), this,
                           [this, target](std::optional<ScanCacheEntry> entry) { adoptOrMiss(target, std::move(entry)); });
}

QUrl ScanSession::reopenTarget(const AppSettings& settings)
{
    const QUrl remembered = settings.lastScanURL();
    // With nothing remembered, the launch looks for a cached tree of the whole drive.
    return remembered.isEmpty() ? wholeDriveUrl() : remembered;
}

bool ScanSession::launchLoadStillWanted() const
{
    // The launch gives way to whatever came first: quitting, a tree already shown or a scan
    // already running. The caller's function is asked last, only when none of these holds.
    return !m_stoppedForQuit && m_rootNode.isNull() && m_scanState.kind != ScanState::Kind::scanning && m_launchStillWanted
        && m_launchStillWanted();
}

void ScanSession::adoptOrMiss(const QUrl& target, std::optional<ScanCacheEntry> entry)
{
    if (!launchLoadStillWanted())
        return;
    const std::string path = pathOf(target);
    // A missing, treeless or stale entry is a miss. A fresh one is shown as a complete scan, but
    // with no elapsed time and 0 skipped, since no scan ran in this session.
    if (entry && entry->tree && CacheReopening::isFresh(entry->meta, m_services.clock->now())) {
        setLastScanURL(target);
        setLastScanElapsed(std::nullopt);
        setLastScanSkipped(0);
        const NodeRef root = NodeRef::root(entry->tree);
        installTree(root, InitialSelection::preferredInitialDisplayNode(root, path, m_services.homePath));
        setScanState(ScanState::complete());
        track(AnalyticsEvents::kScanCacheHit,
              {{QStringLiteral("root"), displayText(path)},
               {QStringLiteral("age_hours"), CacheReopening::ageHours(entry->meta, m_services.clock->now())}});
        return;
    }

    auto recordMissAndScan = [this, path](const QString& reason) {
        // The reason for the miss can arrive some turns later. If the user has started a scan by
        // then, neither the event nor the fallback scan must follow.
        if (!launchLoadStillWanted())
            return;
        track(AnalyticsEvents::kScanCacheMiss,
              {{QStringLiteral("root"), displayText(path)}, {QStringLiteral("reason"), reason}});
        // The fallback covers the whole drive even when the remembered target was a folder; the
        // event above names that target.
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

} // namespace vostrand
