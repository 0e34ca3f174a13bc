#pragma once

#include "Vostrand/cleanup/DuplicateResultsCache.h"
#include "Vostrand/filetree/ScanState.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowServices.h"
#include "Vostrand/mainwindow/ScanUpdatePump.h"
#include "Vostrand/scanning/NodeRef.h"

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace vostrand {

class AppSettings;
class SelectionModel;
struct ScanCacheEntry;

// The scans of one window: requests (with the "scan in progress" alert), the whole-drive permission rule, the engine
// choice, the update loop, and the tree on show, whether a scan made it or the launch reopened it from the cache.
// A new tree goes in only through installTree(), which hands its first selection to the selection model.
//
// GUI thread only. Work off that thread (the solid-state probe, the cache load and save, the miss-reason read) is
// tagged with the generation it belongs to and its result is dropped when the window has moved on: a scan is current
// while its generation is; a launch load while no tree and no scan have appeared and its caller still wants it.
class ScanSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's composition creates its scan session")

    Q_PROPERTY(ScanPhase scanPhase READ scanPhase NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(QString progressPath READ progressPath NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(qint64 filesScanned READ filesScanned NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(qint64 foldersScanned READ foldersScanned NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(double bytesScanned READ bytesScanned NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(QString scanErrorMessage READ scanErrorMessage NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(bool scanErrorIsPermissionDenied READ scanErrorIsPermissionDenied NOTIFY scanStateChanged FINAL)
    // One line on the scan: its progress, the shown tree's totals, or the failure.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY scanStateChanged FINAL)
    Q_PROPERTY(vostrand::NodeRef rootNode READ rootNode NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(QString rootName READ rootName NOTIFY rootNodeChanged FINAL)
    Q_PROPERTY(bool hasScanTask READ hasScanTask NOTIFY scanTaskChanged FINAL)
    Q_PROPERTY(QUrl lastScanURL READ lastScanURL NOTIFY lastScanURLChanged FINAL)
    // Null, or seconds.
    Q_PROPERTY(QVariant lastScanElapsed READ lastScanElapsedValue NOTIFY lastScanElapsedChanged FINAL)
    Q_PROPERTY(qint64 lastScanSkipped READ lastScanSkipped NOTIFY lastScanSkippedChanged FINAL)
    Q_PROPERTY(QUrl pendingScanRequest READ pendingScanRequest NOTIFY pendingScanRequestChanged FINAL)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY pendingScanRequestChanged FINAL)
    Q_PROPERTY(vostrand::FolderChooser* folderChooser READ folderChooser CONSTANT FINAL)

public:
    enum class ScanPhase { Idle, Scanning, Complete, Failed };
    Q_ENUM(ScanPhase)

    static inline const QString kFullDriveLabel = QStringLiteral("your full drive");
    static inline const QString kEmptyResultMessage =
        QStringLiteral("Scan returned no accessible files. Vostrand may need Full Disk Access.");

    ScanSession(MainWindowServices services, SelectionModel& selection, QObject* parent = nullptr);
    ~ScanSession() override;

    const ScanState& scanState() const { return m_scanState; }
    ScanPhase scanPhase() const;
    QString progressPath() const;
    qint64 filesScanned() const { return m_scanState.progress.filesScanned; }
    qint64 foldersScanned() const { return m_scanState.progress.foldersScanned; }
    double bytesScanned() const { return static_cast<double>(m_scanState.progress.bytesScanned); }
    QString scanErrorMessage() const { return QString::fromStdString(m_scanState.error.message); }
    bool scanErrorIsPermissionDenied() const { return m_scanState.error.isPermissionDenied; }
    QString statusLine() const;
    NodeRef rootNode() const { return m_rootNode; }
    QString rootName() const;
    bool hasScanTask() const { return m_scanTaskActive; }
    QUrl lastScanURL() const { return m_lastScanURL; }
    std::optional<double> lastScanElapsed() const { return m_lastScanElapsed; }
    QVariant lastScanElapsedValue() const;
    qint64 lastScanSkipped() const { return m_lastScanSkipped; }
    QUrl pendingScanRequest() const { return m_pendingScanRequest; }
    QString alertMessage() const;
    FolderChooser* folderChooser() const { return m_services.folderChooser; }
    // The duplicates pane's remembered searches; a new tree empties them.
    DuplicateResultsCache& duplicateResultsByRootID() { return m_duplicateResults; }

    Q_INVOKABLE void requestScan(const QUrl& url);
    Q_INVOKABLE void requestWholeDriveScan();
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void openFolderPanel();
    // The in-progress alert's answers, and the alert going away.
    Q_INVOKABLE void cancelAndStartPending();
    Q_INVOKABLE void keepCurrentScan();
    Q_INVOKABLE void setAlertPresented(bool presented);
    Q_INVOKABLE QString currentScanLabel() const;

    // The launch's tree: the remembered scan (else the whole drive) from the cache while it is fresh, else a scan of
    // the whole drive. `stillWanted` is asked again when the load has finished and before that scan starts.
    void reopenLastScan(std::function<bool()> stillWanted);
    // The root reopenLastScan() loads: the remembered scan, else the whole drive.
    static QUrl reopenTarget(const AppSettings& settings);

    // The quit's first step: the scan in flight is cancelled, not completed (it saves no cache and writes no
    // last-scan target), and from now on no scan starts and no launch load is taken, whoever asks.
    void stopForQuit();
    bool isStoppedForQuit() const { return m_stoppedForQuit; }

signals:
    void scanStateChanged();
    void rootNodeChanged();
    void scanTaskChanged();
    void lastScanURLChanged();
    void lastScanElapsedChanged();
    void lastScanSkippedChanged();
    void pendingScanRequestChanged();
    // A scan of the whole drive was refused, or one failed for want of Full Disk Access: the access sheet should
    // come up, naming the full drive.
    void fullDriveAccessNeeded();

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

    bool launchLoadStillWanted() const;
    void adoptOrMiss(const QUrl& target, std::optional<ScanCacheEntry> entry);
    bool hasFullDiskAccess() const;
    void track(const QString& name, const QVariantMap& properties = {}) const;

    MainWindowServices m_services;
    SelectionModel& m_selection;
    ScanUpdatePump* m_pump = nullptr;

    ScanState m_scanState;
    NodeRef m_rootNode;
    bool m_scanTaskActive = false;
    QUrl m_lastScanURL;
    std::optional<double> m_lastScanElapsed;
    qint64 m_lastScanSkipped = 0;
    QUrl m_pendingScanRequest;
    DuplicateResultsCache m_duplicateResults;
    std::function<bool()> m_launchStillWanted;

    RunningScan m_scan;
    std::uint64_t m_scanGeneration = 0;
    bool m_stoppedForQuit = false;
};

} // namespace vostrand
