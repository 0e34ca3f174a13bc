#include "Vostrand/shell/VostrandApp.h"

#include "Platform/HomeFolder.h"
#include "Platform/SingleInstance.h"
#include "Vostrand/core/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/Constants.h"
#include "Vostrand/core/CrashCapture.h"
#include "Vostrand/core/DiagnosticLog.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/LocalPath.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/drivewatch/DesktopNotifier.h"
#include "Vostrand/drivewatch/GaugelingMenuModel.h"
#include "Vostrand/drivewatch/GaugelingService.h"
#include "Vostrand/drivewatch/LinuxSystemState.h"
#include "Vostrand/drivewatch/NotificationService.h"
#include "Vostrand/drivewatch/TrayController.h"
#include "Vostrand/drivewatch/VolumeReader.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/RemovalGuard.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/shell/CallbackRouter.h"
#include "Vostrand/shell/EngineAnalytics.h"
#include "Vostrand/shell/WatchLifecycle.h"

#include "Platform/NetworkHttpTransport.h"
#include "Platform/OsVersion.h"
#include "Platform/UrlJoin.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/ServiceEndpoints.h"
#include "Vostrand/core/VostrandScanStats.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/DiagnosticUploader.h"
#include "Vostrand/shell/settings/FeedUpdateProvider.h"
#include "Vostrand/shell/settings/UpdateDialog.h"

#include <QApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSystemTrayIcon>

namespace vostrand {

VostrandApp::VostrandApp(int& argc, char** argv)
    : m_turboScanService(platform::Clock::system(), EngineAnalytics::report)
    , m_reviewLaunchMode(ReviewLaunchModes::fromArguments(argc, argv))
{
    // Runs and exits before crash capture, telemetry, settings or any window exist.
    HeadlessScan::runIfRequested(argc, argv);
    CrashCapture::install();

    m_application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vostrand"));
    QCoreApplication::setApplicationVersion(Constants::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("vostrand"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    Typography::registerFonts();
    DiagnosticLog::shared().log(LogLevel::info, QStringLiteral("app"),
                                QStringLiteral("Vostrand %1 starting").arg(Constants::version()));

    m_settings = std::make_unique<AppSettings>();
    m_theme = std::make_unique<Theme>();
    m_theme->follow(*m_settings);
    m_permissionService = std::make_unique<PermissionService>();
    m_cacheStore = std::make_unique<ScanCacheStore>();
    m_cacheStore->evictStaleEntriesInBackground();

    m_folderChooser = std::make_unique<FolderChooser>(
        LocalPath::urlFromBytes(QByteArray::fromStdString(platform::homeFolder())));
    MainWindowServices services;
    services.scanService = [this](const std::string& path, ScanEntryRules::Options options) {
        return m_scanService.scan(path, options);
    };
    services.turboScanService = [this](const std::string& path, ScanEntryRules::Options options) {
        return m_turboScanService.scan(path, options);
    };
    services.volumeIsSSD = &TurboScanService::volumeIsSSD;
    services.cacheStore = m_cacheStore.get();
    services.permissionService = m_permissionService.get();
    services.appSettings = m_settings.get();
    services.homePath = platform::homeFolder();
    services.folderChooser = m_folderChooser.get();
    m_reveal = std::make_unique<FileManagerReveal>(UrlOpener::desktop());
    services.revealApplication = [reveal = m_reveal.get()] {
        reveal->reveal(QFile::encodeName(QCoreApplication::applicationFilePath()));
    };
    // What the context menus of the maps and lists act through. The guard refuses system, home and mount folders
    // from the start, before any collector view exists.
    m_collectorItems = std::make_unique<CollectorItems>(*m_settings);
    m_collectorItems->setAddGuard([guard = std::make_shared<const RemovalGuard>()](const QByteArray& path) {
        return QString::fromStdString(guard->checkPath(path.toStdString()));
    });
    m_clipboard = std::make_unique<Clipboard>();
    m_itemMenu = std::make_unique<ItemMenu>(
        ItemMenu::Services {PreviewPresenter::shared(), *m_reveal, *m_collectorItems, *m_clipboard});
    services.collectorItems = m_collectorItems.get();
    services.accountEnabled = !ServiceEndpoints::identityUrl().isEmpty();
    m_controller = std::make_unique<MainWindowController>(
        std::move(services), m_reviewLaunchMode,
        ReviewLaunchModes::initialShowOnboarding(m_reviewLaunchMode, m_settings->hasCompletedOnboarding(),
                                                 !ServiceEndpoints::identityUrl().isEmpty()));

    // The window's panes: sidebar, toolbar, lists, collector, status bar, scanning overlay, volume card.
    m_panes = std::make_unique<MainWindowPanes>(MainWindowPanes::Services {
        *m_controller, *m_settings, *m_permissionService, *m_collectorItems, *m_itemMenu, m_theme.get(),
        [reveal = m_reveal.get()](const QByteArray& path) { reveal->reveal(path); }, &platform::Clock::system(),
        QByteArray::fromStdString(platform::homeFolder()), VolumeSpaceSource {},
        [] { return FilesystemPresentation::displayName("/"); }, nullptr});
    createDriveWatch();
    createUpdateAndReportServices();
}

void VostrandApp::createDriveWatch()
{
    m_desktopNotifier = std::make_unique<DesktopNotifier>();
    m_notificationService = std::make_unique<NotificationService>(*m_desktopNotifier);
    m_volumeReader = std::make_unique<VolumeReader>();
    m_systemState = std::make_unique<LinuxSystemState>();
    m_gaugelingService = std::make_unique<GaugelingService>(GaugelingService::Services{
        *m_settings, *m_notificationService, *m_volumeReader, *m_systemState});
    m_trayMenu = std::make_unique<GaugelingMenuModel>(*m_settings, *m_gaugelingService);
    m_tray = std::make_unique<TrayController>(*m_trayMenu);

    // A tap opens the window with the volume first among the recent scans; it starts no scan.
    QObject::connect(m_notificationService.get(), &NotificationService::tapped, m_application.get(),
                     [this](const QString& volumePath, const QString&) {
                         m_settings->addRecentScan(LocalPath::urlFromBytes(QFile::encodeName(volumePath)));
                         showMainWindow();
                     });
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::openMainWindowRequested, m_application.get(),
                     [this] { showMainWindow(); });
    // Until the settings window exists, its tray entry brings the main window forward.
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::openSettingsRequested, m_application.get(),
                     [this] { showMainWindow(); });
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::quitRequested, m_application.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);

    WatchHooks hooks;
    hooks.start = [service = m_gaugelingService.get()] { service->start(); };
    hooks.stop = [service = m_gaugelingService.get()] { service->stop(); };
    hooks.reschedule = [service = m_gaugelingService.get()] { service->rescheduleIfNeeded(); };
    hooks.showTray = [tray = m_tray.get()] { tray->show(); };
    hooks.hideTray = [tray = m_tray.get()] { tray->hide(); };
    m_watchLifecycle = std::make_unique<WatchLifecycle>(*m_settings, std::move(hooks));

    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(m_application.get(), &QGuiApplication::lastWindowClosed, m_application.get(), [this] {
        if (WatchLifecycle::shouldQuitOnLastWindowClosed(m_settings->gaugelingEnabled(),
                                                          QSystemTrayIcon::isSystemTrayAvailable()))
            QCoreApplication::quit();
    });
}

void VostrandApp::showMainWindow()
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    if (auto* window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst())) {
        window->show();
        window->raise();
        window->requestActivate();
    }
}

void VostrandApp::createUpdateAndReportServices()
{
    m_httpTransport = std::make_shared<platform::NetworkHttpTransport>();
    m_updateDialog = UpdateDialog::messageBoxes();
    m_updateProvider = std::make_unique<FeedUpdateProvider>(FeedUpdateProvider::Dependencies{
        m_httpTransport, ServiceEndpoints::updateFeedUrl(), ServiceEndpoints::updateFeedKey(), &m_settings->store(),
        Constants::version(), m_updateDialog.get(), &UrlOpener::desktop()});

    DiagnosticUploader::Dependencies upload;
    upload.transport = m_httpTransport;
    upload.uploadUrl = platform::joinUrl(ServiceEndpoints::diagnosticsUrl(), u"diagnostics");
    upload.sources = [] {
        DiagnosticLog& log = DiagnosticLog::shared();
        return DiagnosticReport::Sources{log.snapshot(),
                                         QString::fromStdString(log.fileSink().rotatedPath()),
                                         QString::fromStdString(log.fileSink().logPath()),
                                         VostrandScanStats::shared().snapshot(),
                                         Constants::version(),
                                         platform::osVersionText(),
                                         std::chrono::system_clock::now()};
    };
    upload.warn = [](const QString& message) {
        DiagnosticLog::shared().log(LogLevel::warn, QStringLiteral("diagnostics"), message);
    };
    m_diagnosticUploader = std::make_unique<DiagnosticUploader>(std::move(upload));
    m_reportFlow = std::make_unique<DiagnosticReportFlow>(
        *m_diagnosticUploader, *m_clipboard, [](const QString& level, const QString& message) {
            DiagnosticLog::shared().log(level, QStringLiteral("diagnostics"), message);
        });
}

VostrandApp::~VostrandApp()
{
    // The window goes before the controller it binds to, the controller (ending its scan) before the engines.
    m_engine.reset();
    m_watchLifecycle.reset();
    m_tray.reset();
    m_trayMenu.reset();
    m_gaugelingService.reset();
    m_reportFlow.reset();
    // The preview window and its engine go while the application object still exists.
    PreviewPresenter::shared().setSurface(nullptr);
    m_panes.reset();
    m_controller.reset();
}

void VostrandApp::acceptInstanceMessages(std::unique_ptr<platform::SingleInstance> instance, const std::string& message)
{
    m_callbackRouter = std::make_unique<CallbackRouter>([this] {
        if (!m_engine)
            return;
        for (QObject* root : m_engine->rootObjects()) {
            if (auto window = qobject_cast<QQuickWindow*>(root)) {
                window->show();
                window->raise();
                window->requestActivate();
            }
        }
    });
    m_instance = std::move(instance);
    QObject::connect(m_instance.get(), &platform::SingleInstance::messageReceived, m_instance.get(),
                     [router = m_callbackRouter.get()](const QString& received) { router->handleMessage(received); });
    if (!m_instance->listen())
        DiagnosticLog::shared().log(LogLevel::info, QStringLiteral("app"),
                                    QStringLiteral("Running without the single-instance socket"));
    if (message != "activate")
        m_callbackRouter->handleMessage(QString::fromStdString(message));
}

int VostrandApp::run()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->setInitialProperties({
        {QStringLiteral("settings"), QVariant::fromValue<QObject*>(m_settings.get())},
        {QStringLiteral("theme"), QVariant::fromValue<QObject*>(m_theme.get())},
        {QStringLiteral("controller"), QVariant::fromValue<QObject*>(m_controller.get())},
        {QStringLiteral("panes"), QVariant::fromValue<QObject*>(m_panes.get())},
        {QStringLiteral("itemMenu"), QVariant::fromValue<QObject*>(m_itemMenu.get())},
        {QStringLiteral("updateProvider"), QVariant::fromValue<QObject*>(m_updateProvider.get())},
    });
    QObject::connect(m_engine.get(), &QQmlApplicationEngine::objectCreationFailed, m_application.get(),
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/MainWindow.qml")));
    m_watchLifecycle->runLaunchTask();
    return m_application->exec();
}

} // namespace vostrand
