/*
 * Asks the desktop's file manager over D-Bus to select an item, and opens the item's parent folder
 * when that call cannot be made or fails. reveal() sends the call and returns; the reply comes
 * later and either reports success or enters fallBack(), which emits revealed() with false before
 * it tries the folder.
 */
#include "Vostrand/core/FileManagerReveal.h"

#include "Platform/LocalPath.h"
#include "Vostrand/core/UrlOpener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace vostrand {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kObjectPath = QStringLiteral("/org/freedesktop/FileManager1");

} // namespace

FileManagerReveal::FileManagerReveal(UrlOpener& opener, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_opener(opener)
    , m_bus(bus)
{
}

FileManagerReveal::FileManagerReveal(UrlOpener& opener, QObject* parent)
    : FileManagerReveal(opener, QDBusConnection::sessionBus(), parent)
{
}

QByteArray FileManagerReveal::parentFolder(const QByteArray& path)
{
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    // The search starts before the trailing slashes: for "/a/b//" end is 4, the slash found is at
    // 2 and the result is "/a".
    const qsizetype slash = path.lastIndexOf('/', end - 1);
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

void FileManagerReveal::reveal(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return;
    if (!m_bus.isConnected()) {
        fallBack(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObjectPath, kService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, left empty here. The encoded URL is pure
    // ASCII, so Latin-1 loses nothing.
    call << QStringList {QString::fromLatin1(LocalPath::urlFromBytes(path).toEncoded())} << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (done->isError()) {
            fallBack(path);
            return;
        }
        emit revealed(path, true);
    });
}

QString FileManagerReveal::failureMessage(const QByteArray& path)
{
    return QStringLiteral("No file manager could be opened to show \u201c%1\u201d. It is in %2.")
        .arg(LocalPath::displayName(path), QString::fromUtf8(parentFolder(path)));
}

void FileManagerReveal::fallBack(const QByteArray& path)
{
    emit revealed(path, false);
    // The opener may report failure after this object is gone, hence the guarded pointer.
    m_opener.openOrReport(LocalPath::urlFromBytes(parentFolder(path)), [self = QPointer(this), path] {
        if (self)
            emit self->revealFailed(failureMessage(path));
    });
}

} // namespace vostrand
