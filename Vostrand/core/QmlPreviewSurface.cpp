/*
 * Shows a QML window on demand. window() builds an engine and loads the QML once, then hands back
 * the same window; showAndActivate() goes through it, while isVisible() and hide() look only at
 * the pointer and so never cause a load.
 */
#include "Vostrand/core/QmlPreviewSurface.h"

#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/core/PreviewPresenter.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace vostrand {

QmlPreviewSurface::QmlPreviewSurface(PreviewPresenter& presenter)
    : m_presenter(presenter)
{
}

QmlPreviewSurface::~QmlPreviewSurface()
{
    // Deleted here because the body runs before the members go: the window must not outlive
    // m_engine. The QPointer is null if the window is already gone, and deleting null does
    // nothing.
    delete m_window.data();
}

QQuickWindow* QmlPreviewSurface::window()
{
    if (m_window)
        return m_window;
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Core/PreviewWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("presenter"), QVariant::fromValue<QObject*>(&m_presenter)}});
    m_window = qobject_cast<QQuickWindow*>(object);
    if (!m_window) {
        // A root object that is no QQuickWindow is dropped here. m_window stays null, so the next
        // call tries the load again with the same engine.
        delete object;
        DiagnosticLog::shared().log(LogLevel::error, QStringLiteral("preview"),
                                    QStringLiteral("The preview window failed to load: ") + component.errorString());
    }
    return m_window;
}

bool QmlPreviewSurface::isVisible() const
{
    return m_window && m_window->isVisible();
}

void QmlPreviewSurface::showAndActivate()
{
    if (QQuickWindow* shown = window()) {
        shown->show();
        shown->raise();
        shown->requestActivate();
    }
}

void QmlPreviewSurface::hide()
{
    if (m_window)
        m_window->hide();
}

} // namespace vostrand
