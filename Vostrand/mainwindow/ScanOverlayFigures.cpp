/*
 * Turns the progress of a running scan into the overlay's texts. Each state change of the session
 * leads to onScanStateChanged(), which asks for the volume's capacity when a new scan begins and
 * then calls update(). That runs the pure compute() on the latest progress and emits changed()
 * only if some figure differs. The capacity arrives later and triggers an update of its own,
 * moving the overlay from an item count to a percentage.
 */
#include "Vostrand/mainwindow/ScanOverlayFigures.h"

#include "Platform/WhenFinished.h"
#include "Vostrand/core/HomePath.h"
#include "Platform/LocalPath.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/mainwindow/ScanSession.h"

#include <cmath>

namespace vostrand {

ScanOverlayFigures::Figures ScanOverlayFigures::compute(const ScanProgress& progress,
                                                        std::optional<std::uint64_t> capacity,
                                                        std::chrono::system_clock::time_point now,
                                                        const QByteArray& home, const QLocale& locale)
{
    Figures figures;
    const std::int64_t items = progress.filesScanned + progress.foldersScanned;
    // A zero capacity counts as unknown, which also avoids dividing by zero. 250 GB scanned of 500
    // GB gives 50; more bytes than the capacity stay at 100.
    if (capacity && *capacity > 0)
        figures.percent = std::min(100.0, static_cast<double>(progress.bytesScanned)
                                              / static_cast<double>(*capacity) * 100.0);
    // The wall clock can be set back during a scan; a zero or negative elapsed time gives rate 0.
    const double elapsed = std::chrono::duration<double>(now - progress.startTime).count();
    const double rate = elapsed > 0 ? static_cast<double>(items) / elapsed : 0.0;

    // Truncated, not rounded: 99.9 shows as "99%".
    if (figures.percent)
        figures.bigFigure = QString::number(static_cast<std::int64_t>(std::trunc(*figures.percent)))
            + QLatin1Char('%');
    else
        figures.bigFigure = locale.toString(qint64(items));

    // Without a percentage the caption names the counted items. After 12 s and 600 items the rate
    // is 50/s, so the caption is already the tree-building one; in the first 10 s a low rate does
    // not count.
    if (!figures.percent)
        figures.phaseCaption = kItemsFound;
    else if (*figures.percent > 95.0 || (elapsed > 10.0 && rate < 100.0))
        figures.phaseCaption = kBuildingTree;
    else
        figures.phaseCaption = kScanning;

    figures.sizeText = SizeFormatter::format(progress.bytesScanned);
    figures.filesText = locale.toString(qint64(progress.filesScanned));
    figures.foldersText = locale.toString(qint64(progress.foldersScanned));
    figures.speedText = QStringLiteral("~") + locale.toString(qint64(std::trunc(rate))) + QStringLiteral("/s");
    if (!progress.currentPath.empty())
        figures.pathText = HomePath::abbreviate(QByteArray::fromStdString(progress.currentPath), home);
    return figures;
}

ScanOverlayFigures::ScanOverlayFigures(ScanSession& session, const platform::Clock& clock, QByteArray home,
                                       VolumeSpaceSource volumes, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_clock(clock)
    , m_home(std::move(home))
    , m_volumes(std::move(volumes))
{
    connect(&m_session, &ScanSession::scanStateChanged, this, &ScanOverlayFigures::onScanStateChanged);
    // The session may already be scanning, and no signal would tell of that.
    onScanStateChanged();
}

void ScanOverlayFigures::onScanStateChanged()
{
    const ScanState& state = m_session.scanState();
    if (state.kind != ScanState::Kind::scanning) {
        // Only the start time is forgotten; the last figures stay readable.
        m_scanStart.reset();
        return;
    }
    // A start time other than the remembered one marks a new scan, so its progress values do not
    // each query the capacity.
    if (m_scanStart != state.progress.startTime) {
        m_scanStart = state.progress.startTime;
        m_capacity.reset();
        const std::uint64_t query = ++m_query;
        const std::string target = LocalPath::bytesFromUrl(m_session.lastScanURL()).toStdString();
        if (!target.empty()) {
            auto capacities = m_volumes.capacity().query({target});
            platform::whenFinished(capacities, this, [this, query](platform::VolumeCapacity::Result spaces) {
                if (query != m_query || spaces.empty() || !spaces.front() || spaces.front()->totalBytes <= 0)
                    return;
                m_capacity = static_cast<std::uint64_t>(spaces.front()->totalBytes);
                update();
            });
        }
    }
    update();
}

void ScanOverlayFigures::update()
{
    const ScanState& state = m_session.scanState();
    if (state.kind != ScanState::Kind::scanning)
        return;
    Figures figures = compute(state.progress, m_capacity, m_clock.now(), m_home);
    if (figures == m_figures)
        return;
    m_figures = std::move(figures);
    emit changed();
}

} // namespace vostrand
