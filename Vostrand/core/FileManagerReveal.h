#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>

namespace vostrand {

class UrlOpener;

// Shows an item selected in the user's file manager: org.freedesktop.FileManager1.ShowItems on the session bus.
// When nothing owns that name, the call fails or no bus is reachable, the item's parent folder is opened through the
// URL opener instead: by xdg-open, never by a web browser (the desktop's opener gives a browser no local folder;
// one would show a bare listing with nothing selected). When that fails too (no xdg-open, or it gives up),
// revealFailed() says so in words for the user. The item is never opened itself.
//
// GUI thread only; the D-Bus call is asynchronous, so a slow or hung file manager never blocks the window.
class FileManagerReveal : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 5000;

    FileManagerReveal(UrlOpener& opener, const QDBusConnection& bus, QObject* parent = nullptr);
    // The session bus.
    explicit FileManagerReveal(UrlOpener& opener, QObject* parent = nullptr);

    // `path`: the item's absolute path bytes. A relative or empty path does nothing.
    void reveal(const QByteArray& path);

    // The folder opened when the file manager cannot show the item: the parent, "/" for a child of the root.
    static QByteArray parentFolder(const QByteArray& path);
    // What the user reads when nothing could show the item.
    static QString failureMessage(const QByteArray& path);

signals:
    // After each reveal: whether the file manager took it (false: the fallback ran).
    void revealed(const QByteArray& path, bool byFileManager);
    // Neither the file manager nor the folder could be opened; may come after revealed().
    void revealFailed(const QString& message);

private:
    void fallBack(const QByteArray& path);

    UrlOpener& m_opener;
    QDBusConnection m_bus;
};

} // namespace vostrand
