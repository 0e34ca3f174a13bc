#include "Vostrand/core/AppSettings.h"
#include "Vostrand/core/Constants.h"
#include "Vostrand/core/CrashCapture.h"
#include "Vostrand/core/DiagnosticLog.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "Vostrand/shell/EngineAnalytics.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)

int main(int argc, char* argv[])
{
    // Runs and exits before any window or service exists.
    vostrand::HeadlessScan::runIfRequested(argc, argv);

    // Before anything that could crash, so a crash during start-up leaves its record too.
    vostrand::CrashCapture::install();
    vostrand::TurboScanService::setDefaultReporter(vostrand::EngineAnalytics::report);

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vostrand"));
    QCoreApplication::setApplicationVersion(vostrand::Constants::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("vostrand"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    vostrand::Typography::registerFonts();

    vostrand::DiagnosticLog::shared().log(vostrand::LogLevel::info, QStringLiteral("app"),
                                          QStringLiteral("Vostrand %1 starting").arg(vostrand::Constants::version()));

    vostrand::AppSettings settings;
    vostrand::Theme theme;
    theme.follow(settings);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({
        {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)},
        {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)},
    });
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/MainWindow.qml")));
    return app.exec();
}
