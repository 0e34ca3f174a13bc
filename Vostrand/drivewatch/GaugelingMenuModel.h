#pragma once

#include "Vostrand/drivewatch/GaugelingService.h"

#include "Vostrand/settings/AppSettings.h"

#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace vostrand {

// The rows of the drive watch's tray menu and what choosing them does. The texts follow the settings and the
// service as they are now; changed() says when to rebuild. GUI thread only.
class GaugelingMenuModel final : public QObject {
    Q_OBJECT

public:
    enum class RowKind { text, divider, button, toggle };
    enum class Action { none, openMainWindow, checkNow, toggleWatch, openSettings, quit };

    struct Row {
        RowKind kind = RowKind::divider;
        QString title;
        Action action = Action::none;
        bool checked = false; // toggles only

        bool operator==(const Row&) const = default;
    };

    GaugelingMenuModel(AppSettings& settings, GaugelingService& service,
                       const platform::Clock& clock = platform::Clock::system(),
                       GaugelingService::Tracker track = {}, QObject* parent = nullptr);

    std::vector<Row> rows() const;
    QString statusText() const;
    std::optional<QString> lastCheckText() const;
    // "Vostrand Gaugeling: watching" or "...: paused", after the service's timer.
    QString accessibilityLabel() const;

    void trigger(Action action);
    void setWatching(bool on);

    // How long ago a moment was, in the short units style ("5 min. ago").
    static QString relativeText(std::chrono::seconds ago);

signals:
    void changed();
    void openMainWindowRequested();
    void openSettingsRequested();
    void quitRequested();

private:
    AppSettings& m_settings;
    GaugelingService& m_service;
    const platform::Clock& m_clock;
    GaugelingService::Tracker m_track;
};

} // namespace vostrand
