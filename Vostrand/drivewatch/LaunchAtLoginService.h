#pragma once

#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/drivewatch/AutostartEntry.h"

#include <QObject>
#include <QVariantMap>

#include <functional>

namespace vostrand {

class SettingsStore;

// Starts the application at login through its XDG autostart entry. There is no approval step and no translocation
// on Linux: requiresApproval and isRunningFromTranslocation stay false. The entry starts the executable that is
// running now. A one-time automatic registration happens at the first launch that can write the entry; once done it
// is never repeated, so a user who turns the switch off stays off. GUI thread only.
class LaunchAtLoginService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool requiresApproval READ requiresApproval CONSTANT)
    Q_PROPERTY(bool isRunningFromTranslocation READ isRunningFromTranslocation CONSTANT)

public:
    using Tracker = EventTracker;
    static constexpr QLatin1String autoRegisterKey{"vostrand.launchAtLogin.didAutoRegister"};

    // `executable`: the absolute path the entry starts; empty means the running executable.
    LaunchAtLoginService(AutostartEntry entry, SettingsStore& defaults, QString executable = {}, Tracker track = {},
                         QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    bool requiresApproval() const { return false; }
    bool isRunningFromTranslocation() const { return false; }
    bool didAutoRegister() const { return m_didAutoRegister; }

    bool refresh();
    // Writes or removes the entry; a failure is recorded with `source`. Returns the state afterwards.
    bool setEnabled(bool enabled, const QString& source);
    void autoEnableOnce();

signals:
    void isEnabledChanged();

private:
    void recordFailure(const QString& error, const QString& source);

    AutostartEntry m_entry;
    SettingsStore& m_defaults;
    QString m_executable;
    Tracker m_track;
    bool m_isEnabled = false;
    bool m_didAutoRegister = false;
};

} // namespace vostrand
