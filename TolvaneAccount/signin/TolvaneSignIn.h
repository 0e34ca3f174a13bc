#pragma once

#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"

#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// What the module's QML asks of C++: styles and phases to hand to the screen, the spacer rule, the natural window
// size and the bundled icons drawn in one colour. Stateless.
class TolvaneSignIn : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QSizeF naturalWindowSize READ naturalWindowSize CONSTANT)

public:
    explicit TolvaneSignIn(QObject* parent = nullptr);

    static QSizeF naturalWindowSize();

    Q_INVOKABLE tolvane::TolvaneProviderButtonStyle darkStyle(const QColor& accent) const;
    Q_INVOKABLE tolvane::TolvaneProviderButtonStyle lightStyle(const QColor& accent) const;

    Q_INVOKABLE tolvane::TolvaneSignInPhase readyPhase() const { return TolvaneSignInPhase::ready(); }
    Q_INVOKABLE tolvane::TolvaneSignInPhase busyPhase() const { return TolvaneSignInPhase::busy(); }
    Q_INVOKABLE tolvane::TolvaneSignInPhase offlinePhase() const { return TolvaneSignInPhase::offline(); }
    Q_INVOKABLE tolvane::TolvaneSignInPhase errorPhase(const QString& message) const
    {
        return TolvaneSignInPhase::error(message);
    }

    Q_INVOKABLE double upperSpacer(double freeHeight) const;
    Q_INVOKABLE double lowerSpacer(double freeHeight) const;

    // The bundled icon `name` (icons/<name>.svg) with every "currentColor" drawn in `color`, as a data URL an Image
    // loads. Empty for an unknown name.
    Q_INVOKABLE QUrl tintedIcon(const QString& name, const QColor& color) const;
};

} // namespace tolvane
