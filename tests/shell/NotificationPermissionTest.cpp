#include "Vostrand/drivewatch/DesktopNotifier.h"
#include "Vostrand/drivewatch/NotificationService.h"
#include "Vostrand/shell/settings/NotificationServicePermission.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace vostrand;

// The permission is read when the application makes it, not first when the settings window opens: here no
// notification server answers, so it turns to denied without anyone asking.
TEST(NotificationPermissionAtStart, IsReadAtCreation)
{
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vostrand-bus"), QStringLiteral("nowhere"));
    DesktopNotifier notifier(nowhere);
    NotificationService service(notifier, [](const QString&, const QVariantMap&) {});
    NotificationServicePermission permission(service);
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return permission.status() == NotificationPermission::Status::denied; }));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}
