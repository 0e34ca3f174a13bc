#pragma once

#include "Vostrand/analytics/EventTracker.h"

#include <QCoroTask>
#include <QObject>

namespace vostrand {

class DiagnosticReportFlow;
class MonitorTabModel;
class NotificationPermission;
class PrivacyTabModel;
class VolumeSource;

// What the settings window does as a whole, apart from its tabs: it knows whether the window is on screen and runs
// one task per showing (the "settings_viewed" event, the notification status, the volume list off the GUI thread),
// whose results it hands to the tabs that show them.
//
// Showings are counted: a task whose showing has ended (the window was hidden, or shown again) drops its result.
// The tab models must outlive this one. GUI thread only.
class SettingsWindowModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSettingsPresented READ isSettingsPresented NOTIFY isSettingsPresentedChanged)

public:
    struct Services {
        MonitorTabModel& monitor;               // takes the volume list
        PrivacyTabModel& privacy;               // re-reads the verbose state
        EventTracker track {};
        NotificationPermission* notifications = nullptr;
        VolumeSource* volumes = nullptr;        // none: no volume is offered
        DiagnosticReportFlow* reportFlow = nullptr;
    };

    explicit SettingsWindowModel(Services services, QObject* parent = nullptr);
    ~SettingsWindowModel() override;

    // The window's content came on screen: re-reads the verbose state, marks the window presented and starts the
    // window task.
    Q_INVOKABLE void onShown();
    Q_INVOKABLE void onHidden();
    bool isSettingsPresented() const { return m_presented; }

signals:
    void isSettingsPresentedChanged();
    // The window task of one showing ran to its end (for tests and the screenshots).
    void windowTaskFinished();

private:
    QCoro::Task<> runWindowTask(quint64 showing);

    Services m_services;
    bool m_presented = false;
    quint64 m_showing = 0; // counts showings; a window task whose showing has ended drops its result
};

} // namespace vostrand
