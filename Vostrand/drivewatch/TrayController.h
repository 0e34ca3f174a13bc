#pragma once

#include "Vostrand/drivewatch/GaugelingMenuModel.h"

#include <QIcon>
#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace vostrand {

// The drive watch's tray item: an icon (our logo with a badge that says whether the watch runs) and a menu built
// from GaugelingMenuModel. Text rows are disabled items, the watch switch is checkable, no row has a shortcut.
// Without a tray host nothing is shown and the watch runs on; a host that comes or goes never turns the watch off.
// GUI thread only; needs a QApplication.
class TrayController final : public QObject {
    Q_OBJECT

public:
    explicit TrayController(GaugelingMenuModel& model, QObject* parent = nullptr);
    ~TrayController() override;

    // Shows the item when a tray host exists.
    void show();
    void hide();
    bool isShown() const;
    QMenu* menu() const { return m_menu.get(); }

    // The text of a menu row: one line, "&" doubled so it is not taken as a mnemonic.
    static QString menuText(const QString& text);
    static QIcon iconFor(bool watching);

private:
    void rebuild();

    GaugelingMenuModel& m_model;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace vostrand
