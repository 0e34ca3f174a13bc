#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace vostrand {

class Theme;

// Tells the user how a check came out.
class UpdateDialog {
public:
    using EngineSource = std::function<QQmlEngine*()>;

    virtual ~UpdateDialog() = default;
    // "Vostrand <version> is available" with "Open Release Page"; `done(true)` when the user chose to open it,
    // `done(false)` when the dialog was dismissed.
    virtual void showUpdateAvailable(const QString& displayVersion, std::function<void(bool)> done) = 0;
    // "Vostrand is up to date."
    virtual void showUpToDate() = 0;

    // Non-modal windows in the application's look (UpdateDialogWindow.qml), made in the engine `engine` hands out
    // when a dialog is due (the application makes its engine after the updater); nothing shows while it has none.
    // A new result replaces a dialog still open. `icon`: the application's logo, if any. GUI thread.
    static std::unique_ptr<UpdateDialog> quick(EngineSource engine, Theme& theme, QUrl icon = {});
    // The window of the dialog open now, if any (for tests).
    static QQuickWindow* openWindow(UpdateDialog& dialog);
};

} // namespace vostrand
