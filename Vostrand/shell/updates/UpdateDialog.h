#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vostrand {

// Tells the user how a check they asked for came out.
class UpdateDialog {
public:
    virtual ~UpdateDialog() = default;
    // "Vostrand <version> is available" with "Open Release Page"; `done(true)` when the user chose to open it,
    // `done(false)` when the dialog was dismissed.
    virtual void showUpdateAvailable(const QString& displayVersion, std::function<void(bool)> done) = 0;
    // "Vostrand is up to date."
    virtual void showUpToDate() = 0;

    // Non-modal message boxes (the application is a QApplication for its tray menu).
    static std::unique_ptr<UpdateDialog> messageBoxes();
};

} // namespace vostrand
