/*
 * Creates the settings window from QML on demand and keeps it for later calls. show() hands the
 * tab models, settings, theme and update provider to the component as initial properties, then
 * connects the window's visibility to the window model, which starts and ends its work from that
 * signal. The models and services are borrowed through Parts and must outlive the host; the theme
 * and the window belong to it.
 */
#include "Vostrand/shell/settings/SettingsWindowHost.h"

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/SettingsModels.h"
#include "Vostrand/shell/updates/UpdateProvider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace vostrand {

SettingsWindowHost::SettingsWindowHost(QQmlEngine& engine, Parts parts, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_parts(parts)
    , m_theme(std::make_unique<Theme>())
{
    m_theme->setDark(true);
}

SettingsWindowHost::~SettingsWindowHost()
{
    // The window goes while the theme it was given still exists, since members are destroyed after
    // this body. If the window is already gone, the QPointer is null and the delete does nothing.
    delete m_window.data();
}

bool SettingsWindowHost::show()
{
    if (!m_window) {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/Settings/SettingsWindow.qml")));
        // Initial properties are set before creation completes, so the QML bindings find the
        // models in place when they are first evaluated.
        QObject* made = component.createWithInitialProperties({
            {QStringLiteral("account"), QVariant::fromValue<QObject*>(&m_parts.models.account())},
            {QStringLiteral("monitor"), QVariant::fromValue<QObject*>(&m_parts.models.monitor())},
            {QStringLiteral("privacy"), QVariant::fromValue<QObject*>(&m_parts.models.privacy())},
            {QStringLiteral("updates"), QVariant::fromValue<QObject*>(&m_parts.models.updates())},
            {QStringLiteral("about"), QVariant::fromValue<QObject*>(&m_parts.models.about())},
            {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&m_parts.settings)},
            {QStringLiteral("theme"), QVariant::fromValue<QObject*>(m_theme.get())},
            {QStringLiteral("reportFlow"), QVariant::fromValue<QObject*>(m_parts.reportFlow)},
            {QStringLiteral("updater"), QVariant::fromValue<QObject*>(m_parts.updater)},
        });
        m_window = qobject_cast<QQuickWindow*>(made);
        // Null covers both a component that failed to load and a root object that is not a window;
        // the latter would leak without the delete.
        if (!m_window) {
            delete made;
            DiagnosticLog::shared().log(LogLevel::error, QStringLiteral("settings"),
                                        QStringLiteral("The settings window could not be made: ")
                                            + component.errorString());
            return false;
        }
        // The window has no parent, so without this the QML engine could take ownership and
        // collect it.
        QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
        SettingsWindowModel* model = &m_parts.models.window();
        // Connected before show() so that the first showing reaches onShown() too. Calling show()
        // on a window already visible changes nothing here, so no second showing is counted.
        connect(m_window, &QWindow::visibleChanged, model, [model](bool on) {
            if (on)
                model->onShown();
            else
                model->onHidden();
        });
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return true;
}

} // namespace vostrand
