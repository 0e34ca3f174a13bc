#pragma once

#include "Vostrand/mainwindow/FolderBrowser.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace vostrand {

// The modal folder chooser, as a request the window's QML answers: choose() raises requested(), the window's
// chooser dialog opens on `browser` (at the start folder), and its answer comes back through accept() or reject().
// GUI thread only.
class FolderChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window is given its folder chooser")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString acceptLabel READ acceptLabel CONSTANT FINAL)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged FINAL)
    // Where the chooser opens (the home folder in the application).
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT FINAL)
    Q_PROPERTY(vostrand::FolderBrowser* browser READ browser CONSTANT FINAL)

public:
    using Completion = std::function<void(std::optional<QUrl>)>;

    explicit FolderChooser(QUrl startFolder = {}, QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Select a folder to scan"); }
    QString acceptLabel() const { return QStringLiteral("Scan"); }
    bool isOpen() const { return static_cast<bool>(m_completion); }
    QUrl startFolder() const { return m_startFolder; }
    FolderBrowser* browser() { return &m_browser; }

    // Opens the chooser; `completion` gets the chosen folder, or nothing when the user cancels. A second call while
    // the chooser is open replaces the first completion, which is never called.
    void choose(Completion completion);

    // The dialog's answers. A URL that is not a local file counts as no answer.
    Q_INVOKABLE void accept(const QUrl& folder);
    Q_INVOKABLE void reject();

signals:
    void requested();
    void isOpenChanged();

private:
    void finish(std::optional<QUrl> result);

    QUrl m_startFolder;
    FolderBrowser m_browser;
    Completion m_completion;
};

} // namespace vostrand
