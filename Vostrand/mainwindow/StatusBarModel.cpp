/*
 * Turns the scan session's state, the disk access permission and the volume's free space into the
 * status bar's texts. Nearly everything is computed from the session when read, and changed()
 * tells readers to read again. The exception is the volume's capacity, which is queried
 * asynchronously for each new root and kept in m_capacity once the answer arrives. A click on the
 * skipped items goes on to the sheets controller when disk access is off.
 */
#include "Vostrand/mainwindow/StatusBarModel.h"

#include "Platform/WhenFinished.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/mainwindow/WindowSheetsController.h"
#include "Vostrand/scanning/PermissionService.h"

#include <cmath>

namespace vostrand {

QString StatusBarModel::integerText(std::int64_t value)
{
    return QString::number(static_cast<qlonglong>(value));
}

QString StatusBarModel::elapsedText(double seconds)
{
    // One decimal place: 12 gives "12.0s" and 3.26 gives "3.3s".
    return QString::number(seconds, 'f', 1) + QLatin1Char('s');
}

std::optional<StatusBarModel::Capacity> StatusBarModel::capacity(const platform::VolumeSpace& space)
{
    // A total of zero would divide by zero below, so such a volume has no capacity at all.
    if (space.totalBytes <= 0)
        return std::nullopt;
    const double total = static_cast<double>(space.totalBytes);
    // With 1000 bytes in total and 335 free this is 66.5, which trunc() below cuts to 66. Cutting
    // instead of rounding keeps a volume at 99.9 percent from reading as 100.
    const double used = (total - static_cast<double>(space.freeBytes)) / total * 100.0;
    return Capacity {SizeFormatter::format(static_cast<std::uint64_t>(space.totalBytes)),
                     static_cast<std::int64_t>(std::trunc(used))};
}

QString StatusBarModel::skippedTooltip(std::int64_t skipped, bool hasFullDiskAccess)
{
    if (hasFullDiskAccess)
        return integerText(skipped) + QStringLiteral(" items couldn't be read (permission errors on individual files).");
    return integerText(skipped)
        + QStringLiteral(" items were skipped because Full Disk Access is off. Click to allow access.");
}

StatusBarModel::StatusBarModel(ScanSession& session, WindowSheetsController& sheets,
                               PermissionService& permissions, const platform::Clock& clock,
                               VolumeSpaceSource volumes, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_sheets(sheets)
    , m_permissions(permissions)
    , m_clock(clock)
    , m_volumes(std::move(volumes))
{
    connect(&m_session, &ScanSession::rootNodeChanged, this, &StatusBarModel::onRootChanged);
    for (auto signal : {&ScanSession::scanStateChanged, &ScanSession::lastScanElapsedChanged,
                        &ScanSession::lastScanSkippedChanged})
        connect(&m_session, signal, this, &StatusBarModel::changed);
    connect(&m_permissions, &PermissionService::hasFullDiskAccessChanged, this, &StatusBarModel::changed);
    // The session may already have a tree by now, and rootNodeChanged won't be repeated for it.
    onRootChanged();
}

void StatusBarModel::onRootChanged()
{
    // Raised before the null check, so an answer still on its way for the former root is dropped
    // even when the new root is null and no query follows.
    const std::uint64_t query = ++m_query;
    // Cleared at once, so the former volume's percentage isn't shown beside the new root while the
    // query runs.
    m_capacity.reset();
    emit changed();
    const NodeRef root = m_session.rootNode();
    if (!root)
        return;
    const std::string path = root->path();
    // The lambda captures its own copy of the reader instead of this, so the lookup doesn't depend
    // on the model staying alive.
    platform::VolumeCapacity::Reader base = m_volumes.reader;
    platform::VolumeCapacity nearest([base](const std::string& p) { return nearestVolumeSpace(p, base); },
                                     m_volumes.pool);
    platform::whenFinished(nearest.query({path}), this, [this, query](platform::VolumeCapacity::Result spaces) {
        // Only the latest query's answer is taken. An empty list or a missing first value leaves
        // the capacity unset and percentUsedText() empty.
        if (query != m_query || spaces.empty() || !spaces.front())
            return;
        m_capacity = capacity(*spaces.front());
        // capacity() may still refuse the figures; the text then stays empty as before and there
        // is nothing to announce.
        if (m_capacity)
            emit changed();
    });
}

bool StatusBarModel::hasRoot() const
{
    return !m_session.rootNode().isNull();
}

QString StatusBarModel::filesText() const
{
    // The check comes first because a null root can't be dereferenced.
    return hasRoot() ? integerText(m_session.rootNode()->fileCount()) : QString();
}

QString StatusBarModel::foldersText() const
{
    return hasRoot() ? integerText(m_session.rootNode()->directoryCount()) : QString();
}

QString StatusBarModel::sizeText() const
{
    return hasRoot() ? SizeFormatter::format(m_session.rootNode()->size()) : QString();
}

QString StatusBarModel::percentUsedText() const
{
    return m_capacity ? QStringLiteral("(") + integerText(m_capacity->percentUsed) + QStringLiteral("%)") : QString();
}

QString StatusBarModel::elapsedText() const
{
    const ScanState& state = m_session.scanState();
    // Measured against the clock at each read, so the shown time advances only when the text is
    // read again, such as after a scan state change.
    if (state.kind == ScanState::Kind::scanning)
        return elapsedText(std::chrono::duration<double>(m_clock.now() - state.progress.startTime).count());
    // A completed scan shows the session's stored duration, if it has one; idle and failed states
    // give an empty text.
    if (state.kind == ScanState::Kind::complete && m_session.lastScanElapsed())
        return elapsedText(*m_session.lastScanElapsed());
    return {};
}

bool StatusBarModel::showSkipped() const
{
    return hasRoot() && m_session.lastScanSkipped() > 0;
}

QString StatusBarModel::skippedCountText() const
{
    return integerText(m_session.lastScanSkipped());
}

bool StatusBarModel::skippedNeedsAccess() const
{
    return !m_permissions.hasFullDiskAccess();
}

QString StatusBarModel::skippedText() const
{
    return skippedNeedsAccess() ? QStringLiteral("items hidden - allow access") : QStringLiteral("items skipped");
}

QString StatusBarModel::skippedTooltip() const
{
    return skippedTooltip(m_session.lastScanSkipped(), m_permissions.hasFullDiskAccess());
}

QString StatusBarModel::statusText() const
{
    const ScanState& state = m_session.scanState();
    switch (state.kind) {
    case ScanState::Kind::scanning:
        // Files and folders are counted together: 1200 files and 34 folders read as 1234 items.
        return QStringLiteral("Scanning... ")
            + integerText(state.progress.filesScanned + state.progress.foldersScanned) + QStringLiteral(" items");
    case ScanState::Kind::complete:
        return QStringLiteral("Scan complete");
    case ScanState::Kind::failed:
        return QStringLiteral("Scan failed: ") + QString::fromStdString(state.error.message);
    // Idle leaves the switch for the final return. With no default case, a compiler can warn when
    // a new kind isn't handled here.
    case ScanState::Kind::idle:
        break;
    }
    return QStringLiteral("Ready to scan");
}

bool StatusBarModel::statusIsError() const
{
    return m_session.scanState().kind == ScanState::Kind::failed;
}

bool StatusBarModel::statusIsScanning() const
{
    return m_session.scanState().kind == ScanState::Kind::scanning;
}

void StatusBarModel::skippedClicked()
{
    // The same test picks the wording in skippedText(), so the click acts only while the label
    // offers to allow access.
    if (skippedNeedsAccess())
        m_sheets.grantAccessForSkippedItems();
}

} // namespace vostrand
