#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace vostrand {

class UrlOpener;

// What the main window's menu bar does beyond closing, quitting and text editing: the settings window, the product
// page and the About text. The update check goes straight to the update provider.
//
// Main thread only.
class MenuCommands final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString aboutText READ aboutText CONSTANT)

public:
    // `productPage` empty or invalid: "Vostrand Help" does nothing.
    MenuCommands(UrlOpener& opener, QUrl productPage, std::function<void()> showSettings, QObject* parent = nullptr);

    // The product's page under the web site; empty when the web site is not set.
    static QUrl productPage(const QUrl& website);

    // "Version 1.6.0 (37)".
    static QString aboutText();

    // How a QML Action's shortcut (a key text or a standard key) reads on this desktop; empty without one.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut);

    Q_INVOKABLE void showSettings();
    // True when the page went to the browser.
    Q_INVOKABLE bool openHelp();

private:
    UrlOpener& m_opener;
    QUrl m_productPage;
    std::function<void()> m_showSettings;
};

} // namespace vostrand
