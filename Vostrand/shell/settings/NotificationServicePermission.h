#pragma once

#include "Vostrand/shell/settings/NotificationPermission.h"

namespace vostrand {

class NotificationService;

// The drive watch's notification service as the settings window's permission; reads the permission once at
// creation. GUI thread only.
class NotificationServicePermission final : public NotificationPermission {
    Q_OBJECT

public:
    explicit NotificationServicePermission(NotificationService& service, QObject* parent = nullptr);

    Status status() const override;
    QCoro::Task<> refresh() override;
    QCoro::Task<> request() override;

private:
    NotificationService& m_service;
};

} // namespace vostrand
