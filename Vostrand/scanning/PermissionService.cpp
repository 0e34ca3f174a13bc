/*
 * Caches the probe's answer and, while monitoring, asks again on each timer tick and each
 * application activation. Both triggers run checkAccess(), which publishes a changed answer and
 * ends the monitoring once access is granted.
 */
#include "Vostrand/scanning/PermissionService.h"

namespace vostrand {

PermissionService::PermissionService(QObject* parent)
    : PermissionService(std::make_unique<SystemPermissionProbe>(), RecheckTimer::create(), ActivationSource::create(),
                        parent)
{
}

PermissionService::PermissionService(std::unique_ptr<PermissionProbe> probe, std::unique_ptr<RecheckTimer> timer,
                                     std::unique_ptr<ActivationSource> activation, QObject* parent)
    : QObject(parent)
    , m_probe(std::move(probe))
    , m_monitorTimer(std::move(timer))
    , m_activation(std::move(activation))
{
    m_isTranslocated = m_probe->isTranslocated();
    m_hasFullDiskAccess = m_probe->hasFullDiskAccess();
}

PermissionService::~PermissionService()
{
    stopMonitoring();
}

bool PermissionService::isMonitoring() const
{
    return m_monitorTimer->isActive() || m_activation->isObserving();
}

bool PermissionService::refresh()
{
    publish(m_probe->hasFullDiskAccess());
    return m_hasFullDiskAccess;
}

bool PermissionService::checkAccess()
{
    const bool granted = refresh();
    // This may run inside the very tick or activation handler that stopMonitoring() clears; the
    // default sources call a copy for that reason.
    if (granted)
        stopMonitoring();
    return granted;
}

void PermissionService::startMonitoring()
{
    // Tests the cached answer without probing, so access lost since the last refresh() does not
    // start monitoring.
    if (m_hasFullDiskAccess)
        return;
    stopMonitoring();
    m_activation->observe([this] { checkAccess(); });
    m_monitorTimer->start(kRecheckInterval, [this] { checkAccess(); });
}

void PermissionService::stopMonitoring()
{
    m_monitorTimer->stop();
    m_activation->stopObserving();
}

void PermissionService::openSystemSettings()
{
}

void PermissionService::publish(bool granted)
{
    if (granted == m_hasFullDiskAccess)
        return;
    // Stored before the signal, so a slot that reads hasFullDiskAccess() gets the new answer.
    m_hasFullDiskAccess = granted;
    emit hasFullDiskAccessChanged();
}

} // namespace vostrand
