/*
 * Keeps a cached on/off flag in step with the autostart entry. The user's switch and the one-time
 * registration both change the entry first and then re-read it through refresh(), so the flag and
 * its change signal follow what the entry reports, not what was asked for. A second flag, kept in
 * the settings, remembers that the one-time registration is done. Failures go to the tracker.
 */
#include "Vostrand/drivewatch/LaunchAtLoginService.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/drivewatch/GaugelingService.h"

#include "Vostrand/settings/SettingsStore.h"

#include <QCoreApplication>

namespace vostrand {

LaunchAtLoginService::LaunchAtLoginService(AutostartEntry entry, SettingsStore& defaults, QString executable,
                                           Tracker track, QObject* parent)
    : QObject(parent)
    , m_entry(std::move(entry))
    , m_defaults(defaults)
    , m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
    , m_track(track ? std::move(track) : GaugelingService::defaultTracker())
{
    m_didAutoRegister = m_defaults.value(autoRegisterKey).value_or(QVariant(false)).toBool();
    // Brings the cached flag from its false default to the entry's real state before anyone can
    // read it.
    refresh();
}

bool LaunchAtLoginService::refresh()
{
    const bool enabled = m_entry.isEnabled();
    if (enabled != m_isEnabled) {
        m_isEnabled = enabled;
        emit isEnabledChanged();
    }
    return m_isEnabled;
}

void LaunchAtLoginService::recordFailure(const QString& error, const QString& source)
{
    m_track(AnalyticsEvents::kGaugelingPermissionDenied, {{QStringLiteral("kind"), QStringLiteral("launch_at_login")},
                                                            {QStringLiteral("error"), error},
                                                            {QStringLiteral("source"), source}});
}

bool LaunchAtLoginService::setEnabled(bool enabled, const QString& source)
{
    if (enabled && !m_entry.write(m_executable))
        recordFailure(QStringLiteral("cannot write the autostart entry"), source);
    else if (!enabled && !m_entry.remove())
        recordFailure(QStringLiteral("cannot remove the autostart entry"), source);
    return refresh();
}

void LaunchAtLoginService::autoEnableOnce()
{
    if (m_didAutoRegister)
        return;
    // An entry that is already enabled skips the write but still sets the flag and records the
    // event below.
    if (!m_entry.isEnabled() && !m_entry.write(m_executable)) {
        recordFailure(QStringLiteral("cannot write the autostart entry"), QStringLiteral("launch"));
        refresh();
        return;
    }
    // Set only once the entry is in place: a failed write has returned above, so a later call
    // tries again.
    m_didAutoRegister = true;
    m_defaults.setValue(autoRegisterKey, true);
    m_track(AnalyticsEvents::kGaugelingLaunchAtLoginAutoEnabled, {{QStringLiteral("source"), QStringLiteral("launch")}});
    refresh();
}

} // namespace vostrand
