#include "Vostrand/shell/settings/SettingsWindowHost.h"

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/SettingsController.h"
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
    delete m_window.data();
}

bool SettingsWindowHost::show()
{
    if (!m_window) {
        QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/Settings/SettingsWindow.qml")));
        QObject* made = component.createWithInitialProperties({
            {QStringLiteral("controller"), QVariant::fromValue<QObject*>(&m_parts.controller)},
            {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&m_parts.settings)},
            {QStringLiteral("theme"), QVariant::fromValue<QObject*>(m_theme.get())},
            {QStringLiteral("reportFlow"), QVariant::fromValue<QObject*>(m_parts.reportFlow)},
            {QStringLiteral("updater"), QVariant::fromValue<QObject*>(m_parts.updater)},
        });
        m_window = qobject_cast<QQuickWindow*>(made);
        if (!m_window) {
            delete made;
            DiagnosticLog::shared().log(LogLevel::error, QStringLiteral("settings"),
                                        QStringLiteral("The settings window could not be made: ")
                                            + component.errorString());
            return false;
        }
        QQmlEngine::setObjectOwnership(m_window, QQmlEngine::CppOwnership);
        connect(m_window, &QWindow::visibleChanged, &m_parts.controller, [controller = &m_parts.controller](bool on) {
            if (on)
                controller->onShown();
            else
                controller->onHidden();
        });
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    return true;
}

} // namespace vostrand
