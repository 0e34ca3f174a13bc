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
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/RemovalGuard.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/shell/CallbackRouter.h"
#include "Vostrand/shell/EngineAnalytics.h"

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
    m_controller = std::make_unique<MainWindowController>(
        std::move(services), m_reviewLaunchMode,
        ReviewLaunchModes::initialShowOnboarding(m_reviewLaunchMode, m_settings->hasCompletedOnboarding()));

    createUpdateAndReportServices();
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
    m_reportFlow.reset();
    // The preview window and its engine go while the application object still exists.
    PreviewPresenter::shared().setSurface(nullptr);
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
        {QStringLiteral("itemMenu"), QVariant::fromValue<QObject*>(m_itemMenu.get())},
    });
    QObject::connect(m_engine.get(), &QQmlApplicationEngine::objectCreationFailed, m_application.get(),
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/MainWindow.qml")));
    return m_application->exec();
}

} // namespace vostrand
