#include "Vostrand/shell/settings/NotificationServicePermission.h"

#include "Vostrand/drivewatch/NotificationService.h"

namespace vostrand {

NotificationServicePermission::NotificationServicePermission(NotificationService& service, QObject* parent)
    : NotificationPermission(parent)
    , m_service(service)
{
    connect(&service, &NotificationService::authorizationStatusChanged, this,
            &NotificationPermission::statusChanged);
    // Read once now (the application makes this at start-up), so the Monitor tab and the drive watch know the
    // permission before the settings window first opens.
    refresh();
}

NotificationPermission::Status NotificationServicePermission::status() const
{
    switch (m_service.authorizationStatus()) {
    case NotificationService::AuthorizationStatus::notDetermined:
        return Status::notDetermined;
    case NotificationService::AuthorizationStatus::denied:
        return Status::denied;
    case NotificationService::AuthorizationStatus::authorized:
        return Status::authorized;
    }
    return Status::notDetermined;
}

QCoro::Task<> NotificationServicePermission::refresh()
{
    auto refreshing = m_service.refreshAuthorizationStatus();
    co_await refreshing;
}

QCoro::Task<> NotificationServicePermission::request()
{
    auto requesting = m_service.requestAuthorization();
    co_await requesting;
}

} // namespace vostrand
