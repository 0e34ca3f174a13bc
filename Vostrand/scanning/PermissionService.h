#pragma once

#include "Vostrand/scanning/ActivationSource.h"
#include "Vostrand/scanning/PermissionProbe.h"
#include "Vostrand/scanning/RecheckTimer.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace vostrand {

// Whether the process may read everything a scan of "/" needs, kept current while the user is off granting it.
//
// Lives on the GUI thread; every call, the timer ticks and the activation handler run there. Two states: idle and
// monitoring (a repeating re-check timer plus an activation observer). startMonitoring() enters monitoring only while
// access is missing; stopMonitoring() and a checkAccess() that finds access granted return to idle. The timer and the
// observer are owned here, so nothing calls back once the service is gone.
class PermissionService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasFullDiskAccess READ hasFullDiskAccess NOTIFY hasFullDiskAccessChanged)
    Q_PROPERTY(bool isTranslocated READ isTranslocated CONSTANT)

public:
    static constexpr std::chrono::milliseconds kRecheckInterval {1500};

    // The system probe with a real timer and the application's activation events.
    explicit PermissionService(QObject* parent = nullptr);
    PermissionService(std::unique_ptr<PermissionProbe> probe, std::unique_ptr<RecheckTimer> timer,
                      std::unique_ptr<ActivationSource> activation, QObject* parent = nullptr);
    ~PermissionService() override;

    bool hasFullDiskAccess() const { return m_hasFullDiskAccess; }
    bool isTranslocated() const { return m_isTranslocated; }
    bool isMonitoring() const;

    // Probes again; observers hear of it only when the answer changed.
    Q_INVOKABLE bool refresh();
    // As refresh(), and ends the monitoring once access is granted.
    Q_INVOKABLE bool checkAccess();
    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void stopMonitoring();
    // The settings pane that grants the permission exists only on macOS; here there is nothing to open.
    Q_INVOKABLE void openSystemSettings();

signals:
    void hasFullDiskAccessChanged();

private:
    void publish(bool granted);

    std::unique_ptr<PermissionProbe> m_probe;
    std::unique_ptr<RecheckTimer> m_monitorTimer;
    std::unique_ptr<ActivationSource> m_activation;
    bool m_hasFullDiskAccess = false;
    bool m_isTranslocated = false;
};

} // namespace vostrand
