#pragma once

#include <QCoroTask>
#include <QString>

namespace vostrand {

// Where the drive watch hands its alerts; NotificationService in the application, a fake in tests.
class DriveAlertNotifier {
public:
    virtual ~DriveAlertNotifier() = default;
    // True when the notification server took the alert (it returned an id); false when nothing was shown.
    virtual QCoro::Task<bool> deliverDriveAlert(QString volumeName, QString volumePath, qint64 percentFull,
                                                qint64 freeBytes) = 0;
};

} // namespace vostrand
