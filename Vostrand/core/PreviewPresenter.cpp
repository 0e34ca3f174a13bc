/*
 * Turns requests to preview a path into one queued step that starts a background read and drives
 * the window. startLoad() publishes a loading state before the window is shown or reloaded, so the
 * window starts from the new item rather than the previous one. When the read finishes, its result
 * replaces m_content and contentChanged tells readers to fetch again. A generation counter ties
 * each read to its request.
 */
#include "Vostrand/core/PreviewPresenter.h"

#include "Platform/LocalPath.h"
#include "Vostrand/core/PreviewLoader.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/core/QmlPreviewSurface.h"

#include <QFutureWatcher>
#include <QMutexLocker>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace vostrand {

PreviewPresenter& PreviewPresenter::shared()
{
    // Lives until the process ends; never destroyed, so no window outlives the application object.
    static auto* presenter = new PreviewPresenter;
    return *presenter;
}

PreviewPresenter::PreviewPresenter(QObject* parent)
    : QObject(parent)
{
}

PreviewPresenter::~PreviewPresenter() = default;

void PreviewPresenter::setSurface(std::unique_ptr<PreviewSurface> surface)
{
    m_surface = std::move(surface);
}

PreviewSurface& PreviewPresenter::surface()
{
    // Made only when something is to be shown; close() and isVisible() test m_surface directly, so
    // asking creates no window.
    if (!m_surface)
        m_surface = std::make_unique<QmlPreviewSurface>(*this);
    return *m_surface;
}

void PreviewPresenter::present(const QByteArray& path)
{
    // Stored before the early return, so a step already queued picks up this path.
    m_latest = path;
    if (m_pendingPresentation)
        return;
    m_pendingPresentation = true;
    QMetaObject::invokeMethod(this, &PreviewPresenter::runScheduledStep, Qt::QueuedConnection);
}

void PreviewPresenter::toggle(const QByteArray& path)
{
    if (isVisible())
        close();
    else
        present(path);
}

void PreviewPresenter::close()
{
    if (m_surface && m_surface->isVisible())
        m_surface->hide();
}

bool PreviewPresenter::isVisible() const
{
    return m_surface && m_surface->isVisible();
}

void PreviewPresenter::runScheduledStep()
{
    // Cleared before the work, so a present() made while the window is being updated queues a step
    // of its own.
    m_pendingPresentation = false;
    if (m_latest.isEmpty())
        return;
    openWindow(m_latest);
}

void PreviewPresenter::openWindow(const QByteArray& path)
{
    {
        // The lock ends with this block: the mutex is not recursive, and a surface asking
        // itemCount() while it is shown would otherwise deadlock.
        QMutexLocker locker(&m_itemsLock);
        m_items = {path};
    }
    startLoad(path);
    PreviewSurface& window = surface();
    if (window.isVisible())
        window.reload();
    else
        window.showAndActivate();
}

void PreviewPresenter::startLoad(const QByteArray& path)
{
    // If read 1 is still running when read 2 starts, the counter stands at 2, and read 1's result
    // fails the comparison below.
    const quint64 generation = ++m_loadGeneration;
    m_content = PreviewContent {path, PreviewContent::Kind::loading, {}, {}, {}};
    emit contentChanged();

    auto* watcher = new QFutureWatcher<PreviewContent>(this);
    connect(watcher, &QFutureWatcher<PreviewContent>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // A cancelled future can finish without a result, and result() needs one; the loading
        // state then stays.
        if (generation != m_loadGeneration || watcher->future().resultCount() == 0)
            return;
        m_content = watcher->result();
        emit contentChanged();
    });
    // Set after connecting, so that finished cannot be missed. The path is captured by value
    // because the read outlasts this call.
    watcher->setFuture(m_loadRunner ? m_loadRunner(path)
                                    : QtConcurrent::run([path] { return PreviewLoader::load(path); }));
}

int PreviewPresenter::itemCount() const
{
    QMutexLocker locker(&m_itemsLock);
    return static_cast<int>(m_items.size());
}

QByteArray PreviewPresenter::itemPath(int index) const
{
    QList<QByteArray> items;
    {
        QMutexLocker locker(&m_itemsLock);
        // A copy shares its data, so the lock is held briefly and the index is checked against an
        // unchanging list.
        items = m_items;
    }
    if (index >= 0 && index < items.size())
        return items[index];
    return QByteArrayLiteral("/dev/null");
}

QString PreviewPresenter::title() const
{
    return m_content.path.isEmpty() ? QStringLiteral("Preview") : LocalPath::displayName(m_content.path);
}

QString PreviewPresenter::kindName() const
{
    // These strings are the values of the QML property kind, so changing one changes what bindings
    // compare against.
    switch (m_content.kind) {
    case PreviewContent::Kind::loading:
        return QStringLiteral("loading");
    case PreviewContent::Kind::image:
        return QStringLiteral("image");
    case PreviewContent::Kind::text:
        return QStringLiteral("text");
    case PreviewContent::Kind::facts:
        return QStringLiteral("facts");
    }
    return {};
}

QVariantList PreviewPresenter::factList() const
{
    QVariantList list;
    for (const PreviewContent::Fact& fact : m_content.facts)
        list.append(QVariantMap {{QStringLiteral("label"), fact.label}, {QStringLiteral("value"), fact.value}});
    return list;
}

} // namespace vostrand
