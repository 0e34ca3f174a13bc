#pragma once

#include "Vostrand/analytics/EventTracker.h"

#include <QObject>
#include <QtQmlIntegration>

namespace vostrand {

class SettingsStore;
class UpdateProvider;

// The Updates tab: "Check for Updates…" and the beta channel. The status line binds to the update provider itself.
//
// The beta switch reads its key or false while the key is absent, never writing the default; a write stores at
// once and notifies only on a change. GUI thread only.
class UpdatesTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    Q_PROPERTY(bool betaUpdatesEnabled READ betaUpdatesEnabled WRITE setBetaUpdatesEnabled
                   NOTIFY betaUpdatesEnabledChanged)

public:
    struct Services {
        SettingsStore& store;
        EventTracker track {};
        UpdateProvider* updater = nullptr; // none: nothing is checked
    };

    explicit UpdatesTabModel(Services services, QObject* parent = nullptr);
    ~UpdatesTabModel() override;

    bool betaUpdatesEnabled() const;
    // Stores, records its event and, when switched on, starts a check.
    void setBetaUpdatesEnabled(bool enabled);
    Q_INVOKABLE void checkForUpdates();

signals:
    void betaUpdatesEnabledChanged();

private:
    Services m_services;
};

} // namespace vostrand
