/*
 * Writes plain text, or a path in two formats, to the chosen clipboard.
 */
#include "Vostrand/core/Clipboard.h"

#include "Platform/LocalPath.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

namespace vostrand {

Clipboard::Clipboard(QClipboard* clipboard)
    : m_clipboard(clipboard)
{
}

// The application's clipboard is looked up at each call, so this object may be constructed before
// the application object.
QClipboard* Clipboard::target() const
{
    return m_clipboard ? m_clipboard : QGuiApplication::clipboard();
}

void Clipboard::copyText(const QString& text)
{
    QClipboard* clipboard = target();
    clipboard->clear();
    clipboard->setText(text);
}

void Clipboard::copyPath(const QByteArray& path)
{
    QClipboard* clipboard = target();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(QFile::decodeName(path));
    // The text/uri-list format ends each line with CR LF.
    data->setData(QStringLiteral("text/uri-list"), LocalPath::urlFromBytes(path).toEncoded() + "\r\n");
    // The clipboard takes ownership of the data.
    clipboard->setMimeData(data);
}

} // namespace vostrand
