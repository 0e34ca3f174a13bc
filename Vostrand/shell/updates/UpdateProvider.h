#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace vostrand {

// The updater as menus and the settings window see it. `statusMessage` is empty when there is nothing to say.
class UpdateProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    virtual QString statusMessage() const { return {}; }
    // Starts a user-initiated check; does nothing while one cannot start.
    Q_INVOKABLE virtual void checkForUpdates() = 0;

signals:
    void canCheckForUpdatesChanged();
    void statusMessageChanged();
};

} // namespace vostrand
