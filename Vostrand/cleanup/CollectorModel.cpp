/*
 * Presents the collected files as a list, measures them in the background and removes them on
 * request. The settings hold the real list: changes come back through itemsChangedElsewhere(),
 * which reloads m_paths and starts the missing measurements. Slow file work goes through the
 * m_measure and m_remove runners, whose results return by postBack, so members are touched on the
 * GUI thread only. Removal runs from performRemoval() through the guarded worker to
 * applyOutcome(), which updates the settings, the banner and the notice.
 */
#include "Vostrand/cleanup/CollectorModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/cleanup/removal/GuardedRemoval.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/CollectorItems.h"
#include "Platform/LocalPath.h"
#include "Vostrand/core/SizeFormatter.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"

#include <QCoreApplication>
#include <QPointer>

#include <sys/stat.h>

namespace vostrand {

namespace {

const QString kEllipsis = QStringLiteral("…");

// Asked beside the measurement, off the GUI thread: a stat can block on a slow volume.
bool isFolder(const QByteArray& path)
{
    struct stat status {};
    // lstat does not follow links, so a link to a folder is not a folder here. A path that cannot
    // be read is not one either.
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Compares whole path components: "/a/b" is an ancestor of "/a/b/c" but not of "/a/bc", nor of
// itself. Both paths must be canonical, without a trailing slash.
bool isAncestorPath(const QByteArray& ancestor, const QByteArray& path)
{
    // The root already ends in its slash, so the general test would look for a second one and miss
    // every child.
    if (ancestor == "/")
        return path != "/";
    return path.size() > ancestor.size() && path.startsWith(ancestor) && path[ancestor.size()] == '/';
}

} // namespace

CollectorModel::CollectorModel(Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent)
    , m_items(dependencies.items)
    , m_notifier(dependencies.notifier)
    , m_guard(std::make_shared<const RemovalGuard>(std::move(dependencies.guard)))
    , m_measure(std::move(dependencies.measure))
    , m_remove(std::move(dependencies.remove))
    , m_timers(std::move(dependencies.timers))
    , m_track(std::move(dependencies.track))
{
    m_paths = m_items.paths();
    AppSettings& settings = m_items.settings();
    connect(&settings, &AppSettings::collectorItemsChanged, this, &CollectorModel::itemsChangedElsewhere);
    connect(&settings, &AppSettings::totalBytesFreedChanged, this, &CollectorModel::lifetimeChanged);
    connect(&settings, &AppSettings::totalBytesFreedChanged, this, &CollectorModel::bannerChanged);
    // The guard's path check (no file-system access) decides what may be collected at all.
    m_items.setAddGuard([guard = m_guard](const QByteArray& path) {
        return QString::fromStdString(guard->checkPath(path.toStdString()));
    });
    connect(&m_items, &CollectorItems::addRefused, this,
            [this](const QByteArray&, const QString& reason) { setNotice(reason); });
    resolvePendingSizes();
}

CollectorModel::~CollectorModel()
{
    // m_items is only referenced and may live on, so the check installed by this model is taken
    // back.
    m_items.setAddGuard({});
}

// Runs for each change of the stored list, including those this model causes through
// applyOutcome().
void CollectorModel::itemsChangedElsewhere()
{
    beginResetModel();
    m_paths = m_items.paths();
    // Prune: sizes only of collected items.
    for (auto it = m_resolvedSizes.begin(); it != m_resolvedSizes.end();) {
        if (m_paths.contains(it.key()))
            ++it;
        else
            it = m_resolvedSizes.erase(it);
    }
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (m_paths.contains(*it))
            ++it;
        else
            it = m_folders.erase(it);
    }
    endResetModel();
    resolvePendingSizes();
    emit itemsChanged();
    emit totalChanged();
    emit removingChanged();
}

// Starts one measurement for each path that has neither a size nor one under way, so calling it
// after every change costs nothing for known paths.
void CollectorModel::resolvePendingSizes()
{
    // The worker only carries this pointer along; it is checked on the GUI thread in postBack,
    // because the model may be gone by then.
    QPointer<CollectorModel> self(this);
    for (const QByteArray& path : std::as_const(m_paths)) {
        if (m_resolvedSizes.contains(path) || m_inFlight.contains(path))
            continue;
        m_inFlight.insert(path);
        m_measure([self, path] {
            const quint64 size = TrashService::itemSize(path.toStdString());
            const bool folder = isFolder(path);
            postBack(self, [path, size, folder](CollectorModel& model) { model.sizeArrived(path, size, folder); });
        });
    }
}

void CollectorModel::sizeArrived(const QByteArray& path, quint64 size, bool isFolder)
{
    // Cleared even when the item has left the list; otherwise collecting the path again would
    // never measure it.
    m_inFlight.remove(path);
    // Looked up now, since rows may have shifted while the measurement ran.
    const qsizetype row = m_paths.indexOf(path);
    if (row < 0)
        return;
    m_resolvedSizes.insert(path, size);
    if (isFolder)
        m_folders.insert(path);
    const QModelIndex changed = index(static_cast<int>(row));
    emit dataChanged(changed, changed, {SizeTextRole, SymbolRole});
    emit totalChanged();
}

std::optional<quint64> CollectorModel::resolvedSize(const QByteArray& path) const
{
    const auto it = m_resolvedSizes.constFind(path);
    return it == m_resolvedSizes.cend() ? std::nullopt : std::optional<quint64>(*it);
}

bool CollectorModel::hasCollectedAncestor(const QByteArray& path) const
{
    return std::any_of(m_paths.cbegin(), m_paths.cend(),
                       [&](const QByteArray& other) { return isAncestorPath(other, path); });
}

// The collected paths without duplicates and without items inside another collected item. For
// "/a", "/a/b" and "/c" the targets are "/a" and "/c", so nothing is counted or removed twice.
QList<QByteArray> CollectorModel::removalTargets() const
{
    QList<QByteArray> targets;
    for (const QByteArray& path : m_paths) {
        if (!hasCollectedAncestor(path) && !targets.contains(path))
            targets.append(path);
    }
    return targets;
}

// Gives no total until every target has its size, so a partial sum is never shown as the whole.
// With "/a" at 10 bytes and "/a/b" at 4 the total is 10; "/a/b" may still be unmeasured. An empty
// list gives 0.
std::optional<quint64> CollectorModel::resolvedTotalBytes() const
{
    quint64 total = 0;
    for (const QByteArray& path : removalTargets()) {
        const std::optional<quint64> size = resolvedSize(path);
        if (!size)
            return std::nullopt;
        total += *size;
    }
    return total;
}

QString CollectorModel::totalText() const
{
    const std::optional<quint64> total = resolvedTotalBytes();
    return total ? SizeFormatter::format(*total) : kEllipsis;
}

bool CollectorModel::showLifetime() const
{
    return m_items.settings().totalBytesFreed() > 0;
}

QString CollectorModel::lifetimeText() const
{
    return SizeFormatter::format(m_items.settings().totalBytesFreed());
}

QString CollectorModel::bannerText() const
{
    // Unset until a removal has succeeded in this model's lifetime.
    if (!m_bytesFreed)
        return {};
    const QString freed = SizeFormatter::format(*m_bytesFreed);
    const QString total = QStringLiteral("Total saved: ") + SizeFormatter::format(m_items.settings().totalBytesFreed());
    if (m_lastRemovalMode == Mode::Permanent)
        return QStringLiteral("Freed ") + freed + QStringLiteral(". ") + total;
    return QStringLiteral("Moved ") + freed + QStringLiteral(" to Trash. Empty the Trash to finish freeing space. ")
        + total;
}

QString CollectorModel::dialogTitle() const
{
    return QStringLiteral("Get back ") + totalText() + QStringLiteral("?");
}

QString CollectorModel::dialogMessage() const
{
    return QString::number(removalTargets().size()) + QStringLiteral(" item(s), ") + totalText()
        + QStringLiteral(" total. Move to Trash keeps them recoverable. The space frees up when you empty the Trash. "
                         "Delete Permanently frees the space right away and can't be undone.");
}

QString CollectorModel::dialogItems() const
{
    const QList<QByteArray> targets = removalTargets();
    QStringList names;
    // Names at most three targets: five give "a, b, c and 2 more", three give just the names.
    for (qsizetype i = 0; i < targets.size() && i < 3; ++i)
        names.append(LocalPath::displayName(targets[i]));
    QString text = names.join(QStringLiteral(", "));
    if (targets.size() > 3)
        text += QStringLiteral(" and %1 more").arg(targets.size() - 3);
    return text;
}

void CollectorModel::removeItem(const QUrl& url)
{
    m_items.removeUrl(url);
}

void CollectorModel::handleDrop(const QList<QUrl>& urls)
{
    QPointer<CollectorModel> self(this);
    for (const QUrl& url : urls) {
        const QByteArray path = CollectorItems::canonicalPath(LocalPath::bytesFromUrl(url));
        if (path.isEmpty())
            continue;
        // The existence check may block on a slow volume, so it uses the measuring runner. A path
        // that is gone is skipped without a notice; a dangling link still counts as present.
        m_measure([self, path] {
            struct stat info {};
            if (::lstat(path.constData(), &info) != 0)
                return;
            // The item is added back on the GUI thread, where the add guard may still refuse it
            // and set the notice.
            postBack(self, [path](CollectorModel& model) {
                model.m_items.add(path, CollectorItems::kSourceDragDrop);
            });
        });
    }
}

void CollectorModel::performRemoval(bool permanent)
{
    performRemoval(permanent ? Mode::Permanent : Mode::Trash);
}

void CollectorModel::performRemoval(Mode mode)
{
    // One removal at a time: the flag stays set until applyOutcome() has stored the result, so a
    // second request in between is ignored.
    if (m_isRemoving)
        return;
    const QList<QByteArray> targets = removalTargets();
    if (targets.isEmpty())
        return;
    m_isRemoving = true;
    emit removingChanged();
    setNotice({});
    // Counted before the paths move to the worker; this is the number reported to analytics.
    const int count = static_cast<int>(targets.size());
    std::vector<std::string> paths;
    for (const QByteArray& path : targets)
        paths.push_back(path.toStdString());

    QPointer<CollectorModel> self(this);
    // The worker owns copies of the paths and a share of the guard, so the removal completes even
    // if the model is destroyed; only applyOutcome() is then skipped.
    m_remove([self, paths = std::move(paths), mode, count, guard = m_guard] {
        TrashService::RemovalOutcome outcome = removeGuarded(paths, mode, *guard);
        postBack(self, [mode, count, outcome = std::move(outcome)](CollectorModel& model) {
            model.applyOutcome(mode, count, outcome);
        });
    });
}

// Takes over the result on the GUI thread. Part of the targets may have failed, so a single call
// can show both the banner and a notice.
void CollectorModel::applyOutcome(Mode mode, int count, const TrashService::RemovalOutcome& outcome)
{
    if (m_track) {
        m_track(AnalyticsEvents::kFilesTrashedBulk,
                {{QStringLiteral("count"), count},
                 {QStringLiteral("bytes_freed"), static_cast<qint64>(outcome.bytesFreed)},
                 {QStringLiteral("mode"), mode == Mode::Permanent ? QStringLiteral("permanent") : QStringLiteral("trash")}});
    }
    AppSettings& settings = m_items.settings();
    settings.setTotalBytesFreed(settings.totalBytesFreed() + outcome.bytesFreed);
    m_lastRemovalMode = mode;

    // The removed items leave, and with them every item collected inside one of them.
    QSet<QByteArray> removed;
    for (const std::string& path : outcome.succeeded)
        removed.insert(QByteArray::fromStdString(path));
    QList<QUrl> kept;
    // Reads the stored list again instead of the one from the start, so items collected during the
    // removal are kept.
    for (const QUrl& url : settings.collectorItems()) {
        const QByteArray path = CollectorItems::canonicalPath(LocalPath::bytesFromUrl(url));
        // If "/a" was removed, "/a/b" goes too although it was never a target of its own. A failed
        // target matches nothing and stays collected.
        const bool gone = removed.contains(path)
            || std::any_of(removed.cbegin(), removed.cend(), [&](const QByteArray& r) { return isAncestorPath(r, path); });
        if (!gone)
            kept.append(url);
    }
    // The change signal brings this back into itemsChangedElsewhere(), which reloads the rows;
    // m_paths is therefore not edited here.
    settings.setCollectorItems(kept);

    if (!outcome.succeeded.empty()) {
        m_bytesFreed = outcome.bytesFreed;
        m_showFreedBanner = true;
        emit bannerChanged();
    }
    if (!outcome.failed.empty()) {
        // Shows the number of failures but only the first error's text.
        setNotice(QString::number(outcome.failed.size()) + QStringLiteral(" item(s) couldn't be moved. ")
                  + QString::fromStdString(outcome.failed.front().error));
    }
    m_isRemoving = false;
    emit removingChanged();

    if (!outcome.succeeded.empty()) {
        m_notifier.report(outcome.succeeded);
        // Never cancelled or replaced: an earlier removal's timer also hides a later banner.
        auto timer = m_timers();
        timer->start(kBannerTime, [this] { hideBanner(); });
        // Stored in the model because the local pointer would destroy the timer at the end of this
        // block, before it fires.
        m_bannerTimers.push_back(std::move(timer));
    }
}

void CollectorModel::hideBanner()
{
    // Several timers may end after the banner is already hidden; the later ones change nothing.
    if (!m_showFreedBanner)
        return;
    m_showFreedBanner = false;
    emit bannerChanged();
}

void CollectorModel::setNotice(const QString& text)
{
    // Setting the same text again emits nothing, so clearing an empty notice is silent.
    if (m_failureNotice == text)
        return;
    m_failureNotice = text;
    emit noticeChanged();
}

void CollectorModel::dismissNotice()
{
    setNotice({});
}

int CollectorModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_paths.size());
}

QVariant CollectorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_paths.size())
        return {};
    const QByteArray& path = m_paths[index.row()];
    switch (role) {
    case NameRole:
        return LocalPath::displayName(path);
    case SizeTextRole: {
        const std::optional<quint64> size = resolvedSize(path);
        return size ? SizeFormatter::format(*size) : kEllipsis;
    }
    case UrlRole:
        return LocalPath::urlFromBytes(path);
    case SymbolRole:
        // Folders are known only after their measurement, so a row shows "doc" until sizeArrived()
        // updates its symbol together with its size.
        return m_folders.contains(path) ? QStringLiteral("folder") : QStringLiteral("doc");
    default:
        return {};
    }
}

QHash<int, QByteArray> CollectorModel::roleNames() const
{
    return {{NameRole, "name"}, {SizeTextRole, "sizeText"}, {UrlRole, "url"}, {SymbolRole, "symbol"}};
}

} // namespace vostrand
