#include "Vostrand/core/QuickRuntime.h"

#include "Platform/GraphicsDevice.h"

#include <QByteArray>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QtGlobal>

#include <limits>

namespace vostrand::QuickRuntime {

void configure()
{
    // The number of calls after which a function is compiled; each engine reads it as it is made.
    if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        qputenv("QV4_JIT_CALL_THRESHOLD", QByteArray::number(std::numeric_limits<int>::max()));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    if (prefersSoftwareScene())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool prefersSoftwareScene(const std::string& devices)
{
    for (const char* chosen : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(chosen))
            return false;
    }
    return !platform::hasGraphicsProcessor(devices);
}

void incubateBetweenFrames(QQmlEngine& engine, QQuickWindow& window)
{
    if (!engine.incubationController())
        engine.setIncubationController(window.incubationController());
}

} // namespace vostrand::QuickRuntime
