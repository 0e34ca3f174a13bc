#pragma once

#include "Vostrand/core/PreviewContent.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace vostrand {

class PreviewSurface;

// The one process-wide preview of a file or folder (shared()), labelled "Preview".
//
// present() records the path as the latest and, unless a step is already queued, queues one on the GUI thread's
// event loop and returns at once; the step clears the mark and shows the latest path. So several requests in one
// turn show only the last, and the window is updated once. Showing replaces the one item of the data source (under
// its lock), then reloads a visible window or shows, raises and activates a hidden one. The content is read on the
// thread pool (PreviewLoader); a read overtaken by a newer one is dropped.
//
// GUI thread only, except itemCount()/itemPath(), which any thread may ask.
class PreviewPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Use the process-wide presenter")
    Q_PROPERTY(QString title READ title NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString kind READ kindName NOTIFY contentChanged FINAL)
    Q_PROPERTY(QString text READ text NOTIFY contentChanged FINAL)
    Q_PROPERTY(QImage image READ image NOTIFY contentChanged FINAL)
    Q_PROPERTY(QVariantList facts READ factList NOTIFY contentChanged FINAL)

public:
    static PreviewPresenter& shared();

    explicit PreviewPresenter(QObject* parent = nullptr);
    ~PreviewPresenter() override;

    // Starts reading an item's content; the default runs PreviewLoader::load on the thread pool.
    using LoadRunner = std::function<QFuture<PreviewContent>(const QByteArray& path)>;
    void setLoadRunner(LoadRunner runner) { m_loadRunner = std::move(runner); }

    // Replaces the window (the default, made on first use, is PreviewWindow.qml in an engine of its own).
    void setSurface(std::unique_ptr<PreviewSurface> surface);

    void present(const QByteArray& path);
    // Closes a visible window, otherwise presents `path`.
    void toggle(const QByteArray& path);
    Q_INVOKABLE void close();
    bool isVisible() const;

    // The data-source answers: 0 items before the first presentation, then 1; an index out of range gives
    // "/dev/null".
    int itemCount() const;
    QByteArray itemPath(int index) const;

    QString title() const;
    QString kindName() const;
    QString text() const { return m_content.text; }
    QImage image() const { return m_content.image; }
    QVariantList factList() const;
    const PreviewContent& content() const { return m_content; }
    QByteArray latestPath() const { return m_latest; }

signals:
    void contentChanged();

private:
    void runScheduledStep();
    void openWindow(const QByteArray& path);
    void startLoad(const QByteArray& path);
    PreviewSurface& surface();

    std::unique_ptr<PreviewSurface> m_surface;
    LoadRunner m_loadRunner;
    bool m_pendingPresentation = false;
    QByteArray m_latest;
    quint64 m_loadGeneration = 0;
    PreviewContent m_content;

    mutable QMutex m_itemsLock;
    QList<QByteArray> m_items;
};

} // namespace vostrand
