#pragma once

#include <QObject>
#include <QVariant>

#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

namespace vostrand {

// The desktop's light or dark preference from the settings portal ("color-scheme" in "org.freedesktop.appearance"
// of org.freedesktop.portal.Settings), read once and followed through its change signal. Without a portal, or with
// "no preference", there is no answer and the theme keeps reading the application palette.
//
// Main thread only.
class PortalColorScheme final : public QObject {
    Q_OBJECT

public:
    explicit PortalColorScheme(QObject* parent = nullptr);

    // 1 prefers dark, 2 prefers light, anything else (0 included) states nothing. The value may come wrapped in
    // D-Bus variants, as the portal's Read answers it.
    static std::optional<bool> prefersDarkFromValue(const QVariant& value);

    std::optional<bool> prefersDark() const { return m_prefersDark; }

    // Asks the portal on the session bus and listens for changes; answers arrive later through changed().
    void subscribe();
    // What a reply or a change signal carried.
    void apply(const QVariant& value);

signals:
    void changed();

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void onReadFinished(QDBusPendingCallWatcher* watcher);

    std::optional<bool> m_prefersDark;
};

} // namespace vostrand
