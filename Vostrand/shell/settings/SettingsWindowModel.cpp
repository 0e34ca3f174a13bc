/*
 * Follows the settings window on and off screen and runs one coroutine for each showing. onShown()
 * and onHidden() both advance m_showing, and the coroutine compares its own number with that
 * counter after each wait. A result is therefore passed on only while the showing that asked for
 * it still lasts.
 */
#include "Vostrand/shell/settings/SettingsWindowModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/drivewatch/GaugelingVolumeInfo.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/MonitorTabModel.h"
#include "Vostrand/shell/settings/NotificationPermission.h"
#include "Vostrand/shell/settings/PrivacyTabModel.h"

#include <QPointer>

#include <vector>

namespace vostrand {

SettingsWindowModel::SettingsWindowModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

SettingsWindowModel::~SettingsWindowModel() = default;

void SettingsWindowModel::onShown()
{
    m_services.privacy.syncVerboseWithLog();
    ++m_showing;
    if (!m_presented) {
        m_presented = true;
        emit isSettingsPresentedChanged();
    }
    if (m_services.reportFlow)
        m_services.reportFlow->setSettingsPresented(true);
    // The task runs at once up to its first wait, so the viewed event is recorded within this call
    // even if the window closes right after.
    runWindowTask(m_showing);
}

void SettingsWindowModel::onHidden()
{
    ++m_showing; // ends the running window task
    if (m_presented) {
        m_presented = false;
        emit isSettingsPresentedChanged();
    }
    if (m_services.reportFlow)
        m_services.reportFlow->setSettingsPresented(false);
}

QCoro::Task<> SettingsWindowModel::runWindowTask(quint64 showing)
{
    // The model may be destroyed while the task waits, so self is tested before a member is
    // touched again.
    QPointer<SettingsWindowModel> self(this);
    if (m_services.track)
        m_services.track(AnalyticsEvents::kSettingsViewed, {});
    if (NotificationPermission* notifications = m_services.notifications) {
        auto refresh = notifications->refresh();
        co_await refresh;
    }
    // For example, show, hide and show take the counter to 1, 2 and 3; the first task resumes with
    // 1, sees 3 and stops, leaving the work to the third.
    if (!self || m_showing != showing)
        co_return;
    if (VolumeSource* source = m_services.volumes) {
        auto listing = GaugelingVolumeInfo::enumerate(*source);
        std::vector<GaugelingVolumeInfo> listed = co_await listing;
        if (!self || m_showing != showing)
            co_return;
        m_services.monitor.setVolumes(std::move(listed));
    }
    emit windowTaskFinished();
}

} // namespace vostrand
