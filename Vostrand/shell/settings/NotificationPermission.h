#pragma once

#include <QCoroTask>
#include <QObject>

namespace vostrand {

// The notification permission as the settings window sees it; the application adapts its notification service.
// GUI thread only.
class NotificationPermission : public QObject {
    Q_OBJECT

public:
    enum class Status { notDetermined, denied, authorized };

    using QObject::QObject;

    virtual Status status() const = 0;
    virtual QCoro::Task<> refresh() = 0;
    // Asks for permission; the status changes afterwards.
    virtual QCoro::Task<> request() = 0;

signals:
    void statusChanged();
};

} // namespace vostrand
