#pragma once

#include <QByteArray>
#include <QString>

class QClipboard;

namespace vostrand {

// Puts a name or a path on the system clipboard, replacing whatever was there. A path keeps its exact bytes: beside
// its (lossily decoded) text it goes on as a text/uri-list entry, so a file manager pastes the very item even when
// its name is not valid UTF-8.
//
// GUI thread only. Virtual so tests and views can substitute a recorder.
class Clipboard {
public:
    // `clipboard` null: the application's clipboard.
    explicit Clipboard(QClipboard* clipboard = nullptr);
    virtual ~Clipboard() = default;

    virtual void copyText(const QString& text);
    virtual void copyPath(const QByteArray& path);

private:
    QClipboard* target() const;
    QClipboard* m_clipboard;
};

} // namespace vostrand
