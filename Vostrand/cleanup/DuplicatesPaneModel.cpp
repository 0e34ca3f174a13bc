/*
 * Drives the search for duplicates under one folder and the removal of extra copies. Triggers such
 * as appeared() and setRootNode() lead to autoStartIfIdle(), which shows a remembered result or
 * starts a search; stream updates then pass through drain() and apply() to showResult(), which
 * fills m_groups. Removals go through performTrash() and the executor to finishTrash(), which
 * makes the pane search again. Two counters guard the asynchronous steps: m_streamGeneration drops
 * updates of an abandoned search, and m_rootGeneration tells a finished removal whether its folder
 * is still shown.
 */
#include "Vostrand/cleanup/DuplicatesPaneModel.h"

#include "Platform/WhenFinished.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/cleanup/DuplicateResultsCache.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"

#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace vostrand {

namespace {

// Gives "s" for 0 as well, as in "0 groups"; only exactly 1 has no ending.
QString plural(std::int64_t count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// Event values are signed, so anything above INT64_MAX is capped there; a plain cast of 2^63 would
// come out negative.
qint64 asEventInt(std::uint64_t value)
{
    return static_cast<qint64>(std::min<std::uint64_t>(value, INT64_MAX));
}

} // namespace

DuplicatesPaneModel::DuplicatesPaneModel(Services services, NodeRef root, bool active, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_root(std::move(root))
    , m_active(active)
{
    // Without a supplied executor, the blocking removal runs on the global thread pool and its
    // outcome is delivered with this pane as the context.
    if (!m_services.executor) {
        m_services.executor = [this](std::function<Outcome()> job, std::function<void(Outcome)> done) {
            platform::whenFinished(QtConcurrent::run(QThreadPool::globalInstance(), std::move(job)), this,
                                   std::move(done));
        };
    }
    connect(&m_groups, &DuplicateGroupsModel::trashRequested, this,
            [this](int row, const std::vector<std::size_t>& indices) {
                // The row is in range because trash() checked it before emitting. The group is
                // copied into the request, so the removal does not depend on the rows staying as
                // they are.
                performTrash({{m_groups.groups()[static_cast<std::size_t>(row)], indices}}, false);
            });
}

DuplicatesPaneModel::~DuplicatesPaneModel()
{
    stopConsuming();
}

// ---- inputs and triggers ----------------------------------------------------------------------------------------

void DuplicatesPaneModel::appeared()
{
    autoStartIfIdle();
}

void DuplicatesPaneModel::disappeared()
{
    stopConsuming();
}

// Turning inactive does not stop a running search; it only keeps autoStartIfIdle() from starting a
// new one.
void DuplicatesPaneModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        autoStartIfIdle();
}

void DuplicatesPaneModel::setRootNode(const NodeRef& root)
{
    // The same node again only refreshes the reference; rows, banner and a running search stay.
    if (root.id() == m_root.id() && root.isNull() == m_root.isNull()) {
        m_root = root;
        return;
    }
    m_root = root;
    stopConsuming();
    // Marks removals still under way as belonging to the former folder, so finishTrash() leaves
    // this folder's banner and state alone.
    ++m_rootGeneration;
    setState(State::Idle);
    setBanner(std::nullopt);
    // Needs the Idle state set above. During a removal it does nothing, and finishTrash() calls it
    // again at the end.
    autoStartIfIdle();
}

void DuplicatesPaneModel::autoStartIfIdle()
{
    if (m_state != State::Idle || m_isTrashing || !m_root)
        return;
    // A remembered result is shown even when the pane is inactive; only a new search needs
    // m_active. The groups are copied, so the cache keeps its own.
    if (m_services.cache) {
        if (const std::vector<DuplicateGroup>* cached = m_services.cache->find(m_root.id())) {
            showResult(*cached);
            return;
        }
    }
    if (m_active)
        startScan();
}

// ---- searching --------------------------------------------------------------------------------------------------

void DuplicatesPaneModel::scan()
{
    // Goes straight to startScan(), so an explicit search skips the remembered result and runs
    // even when the pane is inactive.
    if (m_isTrashing)
        return;
    setBanner(std::nullopt);
    startScan();
}

void DuplicatesPaneModel::track(const QString& name, const QVariantMap& properties) const
{
    if (m_services.track)
        m_services.track(name, properties);
}

void DuplicatesPaneModel::startScan()
{
    // Ends the previous search first. This also raises the generation, so the value captured below
    // belongs to the new search alone.
    stopConsuming();
    if (!m_root || !m_services.finder)
        return;
    m_progress = {};
    setState(State::Scanning);
    emit progressChanged();
    track(AnalyticsEvents::kDuplicatesScanStarted);
    // Remembers which folder was searched, so that apply() stores the result under that id.
    m_searchRoot = m_root.id();
    m_stream = m_services.finder->findDuplicates(m_root.tree(), m_root.node());
    const std::uint64_t generation = m_streamGeneration;
    // The stream calls this on the finder's thread; it stops calling before the stream is dropped, which the pane
    // does before it dies, so `this` is alive whenever it runs.
    m_stream.setNotifier([this, generation] {
        // Posts the work to this object's thread. By the time it runs another search may have
        // begun, which is why the generation travels with it.
        QMetaObject::invokeMethod(this, [this, generation] { drain(generation); }, Qt::QueuedConnection);
    });
    // Takes whatever is already in the stream, without relying on the notifier to announce it.
    drain(generation);
}

// Leaves the state to the caller. If a drain(4) is still queued, raising the counter to 5 makes it
// return without reading the stream.
void DuplicatesPaneModel::stopConsuming()
{
    m_stream.cancel();
    ++m_streamGeneration;
}

void DuplicatesPaneModel::drain(std::uint64_t generation)
{
    // The generation is tested on each pass because apply() emits signals, and a handler may
    // cancel or start a search.
    while (generation == m_streamGeneration) {
        std::optional<DuplicateScanUpdate> update = m_stream.tryNext();
        if (!update)
            return;
        const bool terminal = isTerminal(*update);
        apply(std::move(*update));
        // If a handler has already started another search, stopping here would cancel that new
        // one.
        if (terminal && generation == m_streamGeneration)
            stopConsuming();
    }
}

void DuplicatesPaneModel::apply(DuplicateScanUpdate update)
{
    if (auto* progress = std::get_if<DuplicateScanProgress>(&update)) {
        m_progress = *progress;
        setState(State::Scanning);
        emit progressChanged();
    } else if (auto* completed = std::get_if<DuplicateScanCompleted>(&update)) {
        // The count and total are read and the cache gets its copy before the groups are moved
        // into showResult().
        const auto groups = static_cast<qint64>(completed->groups.size());
        const std::uint64_t wasted = totalWasted(completed->groups);
        if (m_services.cache)
            m_services.cache->store(m_searchRoot, completed->groups);
        showResult(std::move(completed->groups));
        track(AnalyticsEvents::kDuplicatesScanCompleted,
                         {{QStringLiteral("groups"), groups}, {QStringLiteral("bytes_wasted"), asEventInt(wasted)}});
    } else {
        setState(State::Cancelled);
        track(AnalyticsEvents::kDuplicatesScanCancelled);
    }
}

void DuplicatesPaneModel::showResult(std::vector<DuplicateGroup> groups)
{
    // Read before the move, which leaves the vector without reliable contents.
    const bool empty = groups.empty();
    // The rows are replaced before the signals go out, so a listener that reads summary() or
    // bulkCount() gets the new groups.
    m_groups.setGroups(std::move(groups));
    // The state signal goes out even when the state stays `results`: the texts follow the groups.
    m_state = empty ? State::Empty : State::Results;
    emit stateChanged();
    emit bannerChanged();
}

void DuplicatesPaneModel::cancelScan()
{
    // Comes first so that a cancelled update still in the stream is not applied too, which would
    // track the event twice.
    stopConsuming();
    setState(State::Cancelled);
    track(AnalyticsEvents::kDuplicatesScanCancelled);
    if (m_services.finder)
        m_services.finder->cancel();
}

void DuplicatesPaneModel::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    // Leaving Results empties the rows, so no other state shows old groups.
    if (state != State::Results)
        m_groups.setGroups({});
    emit stateChanged();
    // bannerVisible() depends on the state, so the banner's listeners must hear of it too.
    emit bannerChanged();
}

// ---- removal ----------------------------------------------------------------------------------------------------

std::vector<DuplicateRemoval::Request> DuplicatesPaneModel::extraCopies() const
{
    std::vector<DuplicateRemoval::Request> requests;
    if (m_state != State::Results)
        return requests;
    for (const DuplicateGroup& group : m_groups.groups()) {
        DuplicateRemoval::Request request {group, {}};
        // Starts at 1 to keep the first file, whatever is ticked in the row: a group of three
        // gives {1, 2}. A group with a single file yields no request.
        for (std::size_t i = 1; i < group.files.size(); ++i)
            request.remove.push_back(i);
        if (!request.remove.empty())
            requests.push_back(std::move(request));
    }
    return requests;
}

void DuplicatesPaneModel::trashAllExtras()
{
    performTrash(extraCopies(), true);
}

void DuplicatesPaneModel::performTrash(std::vector<DuplicateRemoval::Request> requests, bool bulk)
{
    std::int64_t count = 0;
    for (const auto& request : requests)
        count += static_cast<std::int64_t>(request.remove.size());
    // One removal runs at a time; a second one is dropped, not queued.
    if (count == 0 || m_isTrashing)
        return;
    // Set before the executor is called, so that finishTrash() can clear it even if the executor
    // runs the job at once.
    m_isTrashing = true;
    emit isTrashingChanged();
    const std::int64_t generation = m_rootGeneration;
    // Copied so that the job holds everything it needs and does not reach into the pane from
    // another thread.
    DuplicateRemoval::Remove remove = m_services.remove;
    m_services.executor(
        [requests = std::move(requests), remove] { return DuplicateRemoval::run(requests, remove); },
        [this, count, bulk, generation](const Outcome& outcome) { finishTrash(outcome, count, bulk, generation); });
}

// The event, the lifetime total and the removal report apply whichever folder is shown now; only
// the banner and the state are tied to the generation.
void DuplicatesPaneModel::finishTrash(const Outcome& outcome, std::int64_t count, bool bulk, std::int64_t generation)
{
    track(bulk ? AnalyticsEvents::kDuplicatesTrashedAll : AnalyticsEvents::kDuplicatesTrashed,
                     {{QStringLiteral("count"), static_cast<qint64>(count)},
                      {QStringLiteral("succeeded"), static_cast<qint64>(outcome.succeeded.size())},
                      {QStringLiteral("failed"), static_cast<qint64>(outcome.failed.size())},
                      {QStringLiteral("bytes_freed"), asEventInt(outcome.bytesFreed)}});
    if (m_services.settings)
        m_services.settings->setTotalBytesFreed(m_services.settings->totalBytesFreed() + outcome.bytesFreed);
    // Every remembered result may list files that are gone now; the notifier empties the cache.
    if (m_services.notifier)
        m_services.notifier->report(outcome.succeeded);
    else if (m_services.cache)
        m_services.cache->clear();
    if (generation == m_rootGeneration) {
        setBanner(summaryBanner(outcome));
        // The banner set just before stays hidden while Idle or Scanning and appears once the new
        // search ends in Results or Empty.
        setState(State::Idle);
    }
    // Must be cleared before autoStartIfIdle(), which refuses to run while it is set. The cache
    // has been dealt with by then as well, ahead of the lookup there.
    m_isTrashing = false;
    emit isTrashingChanged();
    autoStartIfIdle();
}

// The flag is true when something failed. Two moved and one failed gives "Moved 2 files to the
// Trash · 1 couldn't be moved (in use or protected).".
DuplicatesPaneModel::Banner DuplicatesPaneModel::summaryBanner(const Outcome& outcome)
{
    const auto s = static_cast<std::int64_t>(outcome.succeeded.size());
    const auto f = static_cast<std::int64_t>(outcome.failed.size());
    if (f == 0)
        return {QStringLiteral("Moved %1 file%2 to the Trash.").arg(s).arg(plural(s)), false};
    if (s > 0)
        return {QStringLiteral("Moved %1 file%2 to the Trash · %3 couldn't be moved (in use or protected).")
                    .arg(s)
                    .arg(plural(s))
                    .arg(f),
                true};
    return {QStringLiteral("Couldn't move %1 file%2 to the Trash — they may be in use or protected.").arg(f).arg(plural(f)),
            true};
}

void DuplicatesPaneModel::setBanner(std::optional<Banner> banner)
{
    if (banner == m_banner)
        return;
    m_banner = std::move(banner);
    emit bannerChanged();
}

void DuplicatesPaneModel::dismissBanner()
{
    setBanner(std::nullopt);
}

// ---- texts ------------------------------------------------------------------------------------------------------

std::uint64_t DuplicatesPaneModel::totalWasted(const std::vector<DuplicateGroup>& groups)
{
    std::uint64_t total = 0;
    for (const DuplicateGroup& group : groups)
        total += group.wastedBytes();
    return total;
}

QString DuplicatesPaneModel::counterText() const
{
    const QLocale locale;
    return locale.toString(static_cast<qlonglong>(m_progress.filesExamined)) + QStringLiteral(" / ")
        + locale.toString(static_cast<qlonglong>(m_progress.filesToExamine));
}

QString DuplicatesPaneModel::progressLine() const
{
    // Empty until the first group is found.
    if (m_progress.groupsFound < 1)
        return {};
    return QStringLiteral("%1 duplicate group%2 so far · %3 recoverable")
        .arg(m_progress.groupsFound)
        .arg(plural(m_progress.groupsFound))
        .arg(SizeFormatter::format(m_progress.bytesWasted));
}

double DuplicatesPaneModel::progressValue() const
{
    // Avoids dividing by zero before the number of files is known. With 50 of 200 examined the
    // value is 0.25.
    if (m_progress.filesToExamine < 1)
        return 0;
    return static_cast<double>(m_progress.filesExamined) / static_cast<double>(m_progress.filesToExamine);
}

QString DuplicatesPaneModel::summary() const
{
    if (m_state != State::Results)
        return {};
    const auto count = static_cast<std::int64_t>(m_groups.groups().size());
    return QStringLiteral("· %1 group%2 · %3 recoverable")
        .arg(count)
        .arg(plural(count))
        .arg(SizeFormatter::format(totalWasted(m_groups.groups())));
}

// Counts what extraCopies() would remove: groups of 3 and 2 files give 2 + 1 = 3. The test for an
// empty group keeps the unsigned 0 - 1 from wrapping.
int DuplicatesPaneModel::bulkCount() const
{
    if (m_state != State::Results)
        return 0;
    std::size_t count = 0;
    for (const DuplicateGroup& group : m_groups.groups())
        count += group.files.empty() ? 0 : group.files.size() - 1;
    return static_cast<int>(count);
}

QString DuplicatesPaneModel::bulkLabel() const
{
    return QStringLiteral("Move all %1 to Trash").arg(bulkCount());
}

QString DuplicatesPaneModel::confirmTitle() const
{
    const int count = bulkCount();
    return QStringLiteral("Move %1 duplicate file%2 to the Trash?").arg(count).arg(plural(count));
}

// The size is an upper bound, since DuplicateRemoval leaves a group in place when its check fails.
QString DuplicatesPaneModel::confirmMessage() const
{
    return QStringLiteral("One copy of each file is kept and the other %1 moved to the Trash, reclaiming up to %2 "
                          "once you empty it. You can restore them from the Trash until then.")
        .arg(bulkCount())
        .arg(SizeFormatter::format(totalWasted(m_groups.groups())));
}

QString DuplicatesPaneModel::confirmButton() const
{
    return QStringLiteral("Move %1 to Trash").arg(bulkCount());
}

// A banner may be held while hidden, for instance during the search that follows a removal.
bool DuplicatesPaneModel::bannerVisible() const
{
    return m_banner.has_value() && (m_state == State::Results || m_state == State::Empty);
}

} // namespace vostrand
