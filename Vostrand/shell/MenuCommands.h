#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace vostrand {

class UrlOpener;

// What the main window's menu bar does beyond closing and text editing: the settings window, quitting, the product
// page and the About text. The update check goes straight to the update provider.
//
// Main thread only.
class MenuCommands final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString aboutText READ aboutText CONSTANT)
    Q_PROPERTY(QString makerName READ makerName CONSTANT)

public:
    // `productPage` empty or invalid: "Vostrand Help" does nothing. `quit` is the application's quit path (the one
    // SIGTERM takes, so quitting's own work runs); it defaults to QCoreApplication::quit.
    MenuCommands(UrlOpener& opener, QUrl productPage, std::function<void()> showSettings,
                 std::function<void()> quit = {}, QObject* parent = nullptr);

    // The product's page under the web site; empty when the web site is not set.
    static QUrl productPage(const QUrl& website);

    // "Version 1.6.0 (37)".
    static QString aboutText();
    // Who makes Vostrand: the About card and the settings window's Developer row name it.
    static QString makerName() { return QStringLiteral("Tolvane"); }

    // How a QML Action's shortcut (a key text or a standard key) reads on this desktop; empty without one.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);

    Q_INVOKABLE void showSettings();
    Q_INVOKABLE void quit();
    // True when the page was handed to the desktop; when no browser could show it, helpFailed() follows.
    Q_INVOKABLE bool openHelp();

    // What the user reads when no browser could show the product page.
    static QString helpFailureMessage(const QUrl& page);

signals:
    void helpFailed(const QString& message);

private:
    UrlOpener& m_opener;
    QUrl m_productPage;
    std::function<void()> m_showSettings;
    std::function<void()> m_quit;
};

} // namespace vostrand
