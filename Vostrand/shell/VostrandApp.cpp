#include "Vostrand/shell/VostrandApp.h"

#include "Platform/HomeFolder.h"
#include "Platform/OsVersion.h"
#include "Platform/SingleInstance.h"
#include "Platform/UrlJoin.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/account/LocalServicePreparation.h"
#include "Vostrand/shell/UrlHandlerRegistration.h"
#include "Vostrand/account/LoginFirstEnvironment.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/analytics/ApplicationAnalytics.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/diagnostics/CrashCapture.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/diagnostics/ErrorTelemetryLaunch.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/NetworkReachabilityService.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/analytics/LaunchInstallID.h"
#include "Platform/LocalPath.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/settings/ServiceEndpoints.h"
#include "Vostrand/settings/SettingsKeyValueStore.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/core/QuickRuntime.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/diagnostics/VostrandScanStats.h"
#include "Vostrand/drivewatch/DesktopNotifier.h"
#include "Vostrand/drivewatch/GaugelingMenuModel.h"
#include "Vostrand/drivewatch/GaugelingService.h"
#include "Vostrand/drivewatch/LaunchAtLoginService.h"
#include "Vostrand/drivewatch/LinuxSystemState.h"
#include "Vostrand/drivewatch/NotificationService.h"
#include "Vostrand/drivewatch/TrayController.h"
#include "Vostrand/drivewatch/VolumeReader.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "Vostrand/scanning/ScanCacheWorker.h"
#include "Vostrand/shell/CallbackRouter.h"
#include "Vostrand/shell/DesktopBrowserLauncher.h"
#include "Vostrand/shell/EngineAnalytics.h"
#include "Vostrand/shell/GuiApplicationStart.h"
#include "Vostrand/shell/LaunchTask.h"
#include "Vostrand/shell/MenuCommands.h"
#include "Vostrand/shell/PortalColorScheme.h"
#include "Vostrand/shell/QuitOnTermination.h"
#include "Vostrand/shell/ReferenceServiceStarter.h"
#include "Vostrand/shell/VerboseAtLaunch.h"
#include "Vostrand/shell/WatchLifecycle.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/shell/settings/LocalDataEraser.h"
#include "Vostrand/shell/settings/NotificationServicePermission.h"
#include "Vostrand/shell/settings/SettingsModels.h"
#include "Vostrand/shell/settings/SettingsWindowHost.h"
#include "Vostrand/diagnostics/DiagnosticUploader.h"
#include "Vostrand/shell/updates/FeedUpdateProvider.h"
#include "Vostrand/shell/updates/UpdateDialog.h"

#include <QApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QThreadPool>


namespace vostrand {

namespace {

// A direct start (not only scripts/run) makes the app the handler of vostrand: links where nothing usable is
// registered, so that a browser sign-in comes back; xdg-mime runs on the thread pool.
void registerUrlHandlerInBackground()
{
    QThreadPool::globalInstance()->start([dependencies = UrlHandlerRegistration::standard()] {
        QString detail;
        switch (UrlHandlerRegistration(dependencies).run(&detail)) {
        case UrlHandlerRegistration::Outcome::registered:
            DiagnosticLog::shared().log(QStringLiteral("info"), QStringLiteral("app"),
                                        QStringLiteral("Registered Vostrand as the handler of vostrand: links"));
            break;
        case UrlHandlerRegistration::Outcome::alreadyOurs:
            break;
        case UrlHandlerRegistration::Outcome::otherProgram:
            DiagnosticLog::shared().log(QStringLiteral("warn"), QStringLiteral("app"),
                                        QStringLiteral("vostrand: links open %1, not this Vostrand; left as it is")
                                            .arg(detail));
            break;
        case UrlHandlerRegistration::Outcome::leftAlone:
            DiagnosticLog::shared().log(QStringLiteral("warn"), QStringLiteral("app"),
                                        QStringLiteral("Did not register Vostrand as the handler of vostrand: links: "
                                                       "%1; left as it is")
                                            .arg(detail));
            break;
        case UrlHandlerRegistration::Outcome::failed:
            DiagnosticLog::shared().log(QStringLiteral("warn"), QStringLiteral("app"),
                                        QStringLiteral("Could not register Vostrand as the handler of vostrand: links; "
                                                       "a browser sign-in cannot come back to the app"));
            break;
        }
    });
}

const QUrl mainWindowUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/MainWindow.qml"));

void logInfo(const QString& message)
{
    DiagnosticLog::shared().log(LogLevel::info, QStringLiteral("app"), message);
}

void bringForward(QQuickWindow* window)
{
    window->show();
    window->raise();
    window->requestActivate();
}

QVariant object(QObject* value)
{
    return QVariant::fromValue(value);
}

// Proofs of the signed-in session's key for the clients that send its token themselves (report upload, event
// mirror). A signer that fails gives no proof; the service then answers as for a missing one.
platform::DpopProofSource sessionProofs(Account* account)
{
    return [account = QPointer<Account>(account)](const QUrl& htu, const QByteArray& htm,
                                                  const QString& accessToken) -> std::optional<QByteArray> {
        if (!account)
            return std::nullopt;
        try {
            return account->proof(htu, htm, accessToken);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}

} // namespace

VostrandApp::VostrandApp(int& argc, char** argv)
    : m_argc(argc)
    , m_argv(argv)
    , m_turboScanService(platform::Clock::system(), EngineAnalytics::report,
                         {.niceness = TurboScanSettings::kBesideAWindow})
    , m_reviewLaunchMode(ReviewLaunchModes::fromArguments(argc, argv))
    // Exists from the start so the sign-in services can become its sink when they are created.
    , m_callbackRouter(std::make_unique<CallbackRouter>([this] { showMainWindow(); }))
{
}

bool VostrandApp::start()
{
    return runStartup(*this) == StartupOutcome::started;
}

void VostrandApp::nameApplication()
{
    // No organisation name: the standard paths end in "Vostrand" alone.
    QCoreApplication::setApplicationName(QStringLiteral("Vostrand"));
    QCoreApplication::setApplicationVersion(Constants::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("vostrand"));
}

bool VostrandApp::runHeadlessScan()
{
    HeadlessScan::runIfRequested(m_argc, m_argv);
    return false;
}

bool VostrandApp::forwardToRunningInstance()
{
    // A second start may have no display at all: it only hands its sign-in callback (or a wish to be seen) over.
    m_instance = std::make_unique<platform::SingleInstance>(platform::SingleInstance::defaultSocketPath());
    m_instanceMessage = platform::SingleInstance::messageForArguments(m_argc, m_argv);
    return m_instance->claimOrForward(m_instanceMessage) == platform::SingleInstance::Claim::forwarded;
}

void VostrandApp::createApplication()
{
    m_application = startGuiApplication(m_argc, m_argv);
    // The session ending the process (SIGTERM) quits like the menu does, so quitting's own work still runs; and a
    // quit from any path ends the process in bounded time, whatever the keyring is doing.
    m_quitOnTermination = std::make_unique<QuitOnTermination>();
    AppQuit::Options quitting;
    quitting.warn = [](const QString& message) {
        DiagnosticLog::shared().log(LogLevel::warn, QStringLiteral("app"), message);
    };
    quitting.flushLog = [] { DiagnosticLog::shared().fileSink().flush(AppQuit::kLogFlushAllowance); };
    quitting.logFile = DiagnosticLog::shared().fileSink().logPath();
    quitting.closeDoors = [this] { closeDoorsForQuit(); };
    quitting.flushSettings = [this] {
        if (m_settings)
            m_settings->store().flush();
    };
    m_quit = std::make_unique<AppQuit>(quitStages(), std::move(quitting));
    m_quit->followApplication();
    QuickRuntime::configure();
    createQmlEngine();
    Typography::registerFonts();
}

void VostrandApp::createQmlEngine()
{
    m_engine = QuickRuntime::makeEngine();
    // Qt.quit() from any window takes the same quit path as the menu and SIGTERM.
    QObject::connect(m_engine.get(), &QQmlEngine::quit, m_application.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The main window's QML (its imports, types and components) loads on the engine's loader thread while the
    // other services start; making the window later takes it from there.
    m_mainWindowLoad = std::make_unique<QQmlComponent>(m_engine.get());
    m_mainWindowLoad->loadUrl(mainWindowUrl, QQmlComponent::Asynchronous);
}

void VostrandApp::installCrashCapture()
{
    CrashCapture::install();
    logInfo(QStringLiteral("Vostrand %1 (%2) starting").arg(Constants::version(), Constants::build()));
}

void VostrandApp::startLocalService()
{
    m_localService = std::make_unique<LocalServicePreparation>();
    auto dependencies = ReferenceServiceStarter::standard(ServiceEndpoints::identityUrl(), m_localService.get());
    dependencies.log = [](const QString& level, const QString& message) {
        DiagnosticLog::shared().log(level, QStringLiteral("app"), message);
    };
    m_serviceStarter = std::make_unique<ReferenceServiceStarter>(std::move(dependencies));
    // A request of any client that finds no proven service makes the starter look again (from any thread).
    tolvane::LocalServiceTransport::setUnprovenListener([starter = m_serviceStarter.get()](const QUrl&) {
        QMetaObject::invokeMethod(starter, &ReferenceServiceStarter::ensureReady, Qt::QueuedConnection);
    });
    m_serviceStarter->start();
    registerUrlHandlerInBackground();
}

void VostrandApp::readInstallID()
{
    m_installID = readInstallIDInBackground();
}

void VostrandApp::configureErrorTelemetry()
{
    // Records from here on and uploads from its own thread, which the quit stops.
    ErrorTelemetryLaunch::configure({std::make_shared<SettingsKeyValueStore>(SettingsStore::defaultFilePath()),
                                     Constants::version(),
                                     ServiceEndpoints::errorTelemetryUrl(), m_installID});
}

void VostrandApp::startRegionProbe()
{
    ErrorTelemetryLaunch::startRegionProbe(ServiceEndpoints::geoProbeUrl());
}

void VostrandApp::applyVerboseSwitch()
{
    // Its own short-lived store: the settings object opens the file afresh in the next step.
    SettingsStore store(SettingsStore::defaultFilePath());
    if (verboseAtLaunch(store, std::chrono::system_clock::now()))
        DiagnosticLog::shared().setVerboseEnabled(true);
}

void VostrandApp::createSettings()
{
    m_settings = std::make_unique<AppSettings>();
    m_theme = std::make_unique<Theme>();
    m_theme->follow(*m_settings);
    m_portalColorScheme = std::make_unique<PortalColorScheme>();
    QObject::connect(m_portalColorScheme.get(), &PortalColorScheme::changed, m_theme.get(),
                     [theme = m_theme.get(), portal = m_portalColorScheme.get()] {
                         theme->setSystemPrefersDark(portal->prefersDark());
                     });
    m_portalColorScheme->subscribe();
}

// Before the account services: their configuration carries the device id the analytics state keeps.
void VostrandApp::installAnalytics()
{
    installApplicationAnalytics(m_settings->store(), m_installID);
}

void VostrandApp::createPermissionService()
{
    m_permissionService = std::make_unique<PermissionService>();
}

void VostrandApp::createAccountServices()
{
    auto session = AccountSessionService::Dependencies::standard();
    session.browserLauncher = std::make_shared<DesktopBrowserLauncher>();
    session.settings = &m_settings->store();
    // The main window, else an open settings window (its Account tab signs in with the main window closed).
    session.window = [this]() -> QWindow* {
        if (m_mainWindow)
            return m_mainWindow.data();
        QQuickWindow* settings = m_settingsWindow ? m_settingsWindow->window() : nullptr;
        return settings && settings->isVisible() ? settings : nullptr;
    };
    m_accountSession = std::make_unique<AccountSessionService>(std::move(session));
    m_accountSession->start();
    Analytics::setProofSource(sessionProofs(m_accountSession.get()));
}

// Product analytics: nothing is sent before this step.
void VostrandApp::setUpAnalytics()
{
    Analytics::setup();
    Analytics::track(AnalyticsEvents::kAppRelaunched, {{QStringLiteral("auth_transport"), QStringLiteral("aswas")}});
    Analytics::emitAppFirstOpenedIfNeeded();
}

void VostrandApp::createUpdater()
{
    m_httpTransport = tolvane::LocalServiceTransport::standard();
    // The window engine comes later (createWindowServices); a result before then is not shown, nor one that a check
    // under way at the quit's first step brings.
    m_updateDialog = UpdateDialog::quick([this] { return m_windows.isOpen() ? m_engine.get() : nullptr; }, *m_theme,
                                         QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Account/VostrandLogo.svg")));
    m_updateProvider = std::make_unique<FeedUpdateProvider>(FeedUpdateProvider::Dependencies{
        m_httpTransport, ServiceEndpoints::updateFeedUrl(), ServiceEndpoints::updateFeedKey(), &m_settings->store(),
        Constants::version(), m_updateDialog.get(), &UrlOpener::desktop(), &platform::Clock::system(),
        platform::systemOneShotTimers(), analyticsTracker()});
}

void VostrandApp::createNotificationService()
{
    m_desktopNotifier = std::make_unique<DesktopNotifier>();
    m_notificationService = std::make_unique<NotificationService>(*m_desktopNotifier);
    // A tap opens the window with the volume first among the recent scans; it starts no scan.
    QObject::connect(m_notificationService.get(), &NotificationService::tapped, m_application.get(),
                     [this](const QString& volumePath, const QString&) {
                         if (!volumePath.isEmpty())
                             m_settings->addRecentScan(LocalPath::urlFromBytes(QFile::encodeName(volumePath)));
                         showMainWindow();
                     });
}

void VostrandApp::createLaunchAtLogin()
{
    m_launchAtLogin = std::make_unique<LaunchAtLoginService>(
        AutostartEntry(), m_settings->store(), QString(),
        analyticsTracker());
}

void VostrandApp::createDriveWatch()
{
    m_volumeReader = std::make_unique<VolumeReader>();
    m_systemState = std::make_unique<LinuxSystemState>();
    m_gaugelingService = std::make_unique<GaugelingService>(GaugelingService::Services{
        *m_settings, *m_notificationService, *m_volumeReader, *m_systemState});
    m_trayMenu = std::make_unique<GaugelingMenuModel>(*m_settings, *m_gaugelingService);
    m_tray = std::make_unique<TrayController>(*m_trayMenu);
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::openMainWindowRequested, m_application.get(),
                     [this] { showMainWindow(); });
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::openSettingsRequested, m_application.get(),
                     [this] { showSettings(); });
    QObject::connect(m_trayMenu.get(), &GaugelingMenuModel::quitRequested, m_application.get(), &QCoreApplication::quit,
                     Qt::QueuedConnection);

    // The change handlers live as long as the process, so the tray and the settings reach a closed window's watch.
    WatchHooks hooks;
    hooks.start = [service = m_gaugelingService.get()] { service->start(); };
    hooks.stop = [service = m_gaugelingService.get()] { service->stop(); };
    hooks.reschedule = [service = m_gaugelingService.get()] { service->rescheduleIfNeeded(); };
    hooks.showTray = [tray = m_tray.get()] { tray->show(); };
    hooks.hideTray = [tray = m_tray.get()] { tray->hide(); };
    hooks.autoEnableOnce = [login = m_launchAtLogin.get()] { login->autoEnableOnce(); };
    m_watchLifecycle = std::make_unique<WatchLifecycle>(*m_settings, std::move(hooks));

    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(m_application.get(), &QGuiApplication::lastWindowClosed, m_application.get(), [this] {
        if (WatchLifecycle::shouldQuitOnLastWindowClosed(m_settings->gaugelingEnabled(),
                                                          QSystemTrayIcon::isSystemTrayAvailable()))
            QCoreApplication::quit();
    });
}

void VostrandApp::createDiagnosticReport()
{
    // The report flow copies its support code with the same clipboard the item menus use.
    m_clipboard = std::make_unique<Clipboard>();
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
    // A report goes out under the signed-in account's session token; without one it is refused before sending.
    m_diagnosticUploader->setSessionTokenSource(
        [account = QPointer<Account>(m_accountSession.get())]() -> std::optional<QString> {
            const auto session = account ? account->currentSession() : std::nullopt;
            return session ? std::optional<QString>(session->tas) : std::nullopt;
        });
    m_diagnosticUploader->setProofSource(sessionProofs(m_accountSession.get()));
    m_reportFlow = std::make_unique<DiagnosticReportFlow>(
        *m_diagnosticUploader, *m_clipboard, [](const QString& level, const QString& message) {
            DiagnosticLog::shared().log(level, QStringLiteral("diagnostics"), message);
        });
}

void VostrandApp::openScanCache()
{
    m_cacheStore = std::make_unique<ScanCacheStore>();
    m_cacheStore->evictStaleEntriesInBackground();
    // The window asks for this tree once its QML is up; loading it meanwhile takes the load off the first picture.
    // Not when the window opens on the onboarding sheet: the tree would only wait in memory.
    const bool onboardingFirst = m_reviewLaunchMode == ReviewLaunchMode::Onboarding
        || ReviewLaunchModes::initialShowOnboarding(m_reviewLaunchMode, m_settings->hasCompletedOnboarding(),
                                                    !ServiceEndpoints::identityUrl().isEmpty());
    if (!onboardingFirst)
        m_cacheStore->prefetch(LocalPath::bytesFromUrl(ScanSession::reopenTarget(*m_settings)).toStdString());
}

void VostrandApp::createWindowServices()
{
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
    m_collectorItems = std::make_unique<CollectorItems>(*m_settings, analyticsTracker());
    m_collectorItems->setAddGuard([guard = std::make_shared<const RemovalGuard>()](const QByteArray& path) {
        return QString::fromStdString(guard->checkPath(path.toStdString()));
    });
    m_itemMenu = std::make_unique<ItemMenu>(
        ItemMenu::Services {PreviewPresenter::shared(), *m_reveal, *m_collectorItems, *m_clipboard});
    services.collectorItems = m_collectorItems.get();
    services.accountEnabled = !ServiceEndpoints::identityUrl().isEmpty();
    services.track = analyticsTracker();
    m_controller = std::make_unique<MainWindowController>(
        std::move(services), m_reviewLaunchMode,
        ReviewLaunchModes::initialShowOnboarding(m_reviewLaunchMode, m_settings->hasCompletedOnboarding(),
                                                 !ServiceEndpoints::identityUrl().isEmpty()));

    // The window's panes: sidebar, toolbar, lists, collector, status bar, scanning overlay, volume card.
    m_panes = std::make_unique<MainWindowPanes>(MainWindowPanes::Services {
        *m_controller, *m_settings, *m_permissionService, *m_collectorItems, *m_itemMenu, m_theme.get(),
        [reveal = m_reveal.get()](const QByteArray& path) { reveal->reveal(path); }, &platform::Clock::system(),
        QByteArray::fromStdString(platform::homeFolder()), VolumeSpaceSource {},
        [] { return FilesystemPresentation::displayName("/"); }, nullptr, analyticsTracker()});

    m_menuCommands = std::make_unique<MenuCommands>(
        UrlOpener::desktop(), MenuCommands::productPage(ServiceEndpoints::websiteUrl()), [this] { showSettings(); });
    m_launchTask = std::make_unique<LaunchTask>(m_reviewLaunchMode, *m_watchLifecycle, [this] { showSettings(); });
    createSettingsWindow();
    createLoginFirstServices();
}

// The onboarding sheet's sign-in: over the account services, on the shared transport.
void VostrandApp::createLoginFirstServices()
{
    LoginFirstEnvironment::Inputs inputs {
        m_accountSession.get(), m_httpTransport, ServiceEndpoints::identityUrl(), ServiceEndpoints::marketingUrl(),
        ServiceEndpoints::websiteUrl(), [this]() -> QWindow* { return m_mainWindow.data(); }, &UrlOpener::desktop(),
        &NetworkReachabilityService::shared(), m_localService.get()};
    inputs.reviewing = m_reviewLaunchMode != ReviewLaunchMode::None;
    m_loginFirst = std::make_unique<LoginFirstEnvironment>(std::move(inputs));
}

void VostrandApp::createSettingsWindow()
{
    m_notificationPermission = std::make_unique<NotificationServicePermission>(*m_notificationService);
    SettingsModels::Services services{*m_settings, DiagnosticLog::shared(), UrlOpener::desktop()};
    services.track = analyticsTracker();
    services.setAnalyticsOptedOut = [](bool out) { Analytics::setOptedOut(out); };
    // The consent the error-telemetry step moved onto the settings file.
    services.consent = ErrorReportConsent::over(tolvane::ErrorTelemetryConsent::shared());
    services.account = m_accountSession.get();
    services.localService = m_localService.get();
    services.notifications = m_notificationPermission.get();
    services.launchAtLogin = m_launchAtLogin.get();
    services.volumes = m_volumeReader.get();
    services.updater = m_updateProvider.get();
    services.reportFlow = m_reportFlow.get();
    services.eraseLocalData = [this] {
        LocalDataEraser::erase(*m_settings, DiagnosticLog::shared(), ScanCacheStore::defaultDirectory());
    };
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    services.links = {ServiceEndpoints::websiteUrl(), ServiceEndpoints::supportEmail()};
    services.version = Constants::version();
    services.build = Constants::build();
    services.developer = MenuCommands::makerName();
    m_settingsModels = std::make_unique<SettingsModels>(services);
    m_settingsWindow = std::make_unique<SettingsWindowHost>(
        *m_engine, SettingsWindowHost::Parts{*m_settingsModels, *m_settings, m_reportFlow.get(),
                                             m_updateProvider.get()});
}

void VostrandApp::listenForInstances()
{
    QObject::connect(m_instance.get(), &platform::SingleInstance::messageReceived, m_instance.get(),
                     [router = m_callbackRouter.get()](const QString& received) { router->handleMessage(received); });
    if (!m_instance->listen())
        logInfo(QStringLiteral("Running without the single-instance socket"));
    // A browser sign-in comes back here; only the running flow's own redirect is taken.
    m_callbackRouter->setUrlSink([account = m_accountSession.get()](const QUrl& url) {
        if (!account->manager().resume(url))
            return false;
        tolvane::TolvaneAccountManager::activateForAuthReturn();
        return true;
    });
}

int VostrandApp::run()
{
    showMainWindow();
    if (!m_mainWindow)
        return 1;
    // This start's own callback URL, once the window it may bring forward exists.
    if (m_instanceMessage != "activate")
        m_callbackRouter->handleMessage(QString::fromStdString(m_instanceMessage));
    const int status = m_application->exec();
    m_quit->end(status);
    return status;
}

AppQuit::CacheSaves VostrandApp::scanCacheSavesForQuit()
{
    AppQuit::CacheSaves saves;
    saves.underWay = [] { return ScanCacheWorker::shared().savesUnderWay(); };
    saves.abandon = [](const AppQuit::RetryUntil& retryUntil) {
        const auto outcome = ScanCacheWorker::shared().abandonSavesUnderWay(retryUntil);
        return AppQuit::CacheAbandonment {outcome.saves, outcome.olderRemoved, outcome.newerKept, outcome.folderHeld};
    };
    return saves;
}

// The quit's watchdog counts on the local service's reap and the log's flush at exit(), past the deadline, taking no
// longer than these.
static_assert(ReferenceServiceStarter::kReapWait <= AppQuit::kReapAllowance);
static_assert(DiagnosticLog::kExitFlushWait <= AppQuit::kLogFlushAllowance);

std::vector<AppQuit::Stage> VostrandApp::quitStages()
{
    AppQuit::Services services;
    services.flushSettings = [this] {
        if (m_settings)
            m_settings->store().flush();
    };
    services.scanCache = scanCacheSavesForQuit();
    services.session = [this](AppQuit::TimePoint deadline) {
        Account* account = m_accountSession.get();
        return account ? account->settleForQuit(deadline) : QStringList();
    };
    services.analytics = endApplicationAnalytics;
    services.errorTelemetry = ErrorTelemetryLaunch::stop;
    // Only the service this start started goes with it; one that was already running stays.
    services.localService = [this](AppQuit::TimePoint deadline) {
        return !m_serviceStarter || m_serviceStarter->stop(deadline);
    };
    return AppQuit::stagesFor(std::move(services));
}

void VostrandApp::closeDoorsForQuit()
{
    closeDoorsForQuit({.windows = &m_windows,
                       .scan = m_controller ? m_controller->session() : nullptr,
                       .driveWatch = m_gaugelingService.get(),
                       .updates = m_updateProvider.get(),
                       .instance = m_instance.get(),
                       .account = m_accountSession.get(),
                       .serviceStarter = m_serviceStarter.get()});
}

// Nothing started from here on: the quit's waits run the event loop, where each of these would begin new work.
void VostrandApp::closeDoorsForQuit(const QuitDoors& doors)
{
    // A notification's tap, the tray (D-Bus) or an update check's end would otherwise make a window.
    if (doors.windows)
        doors.windows->close();
    if (doors.scan)
        doors.scan->stopForQuit();
    if (doors.driveWatch)
        doors.driveWatch->stopForQuit();
    if (doors.updates)
        doors.updates->stopForQuit();
    if (doors.instance)
        doors.instance->refuseMessages();
    if (doors.account)
        doors.account->refuseRefreshes();
    // A client's request that finds no proven service, or a check or restart under way, would otherwise start one.
    tolvane::LocalServiceTransport::setUnprovenListener({});
    if (doors.serviceStarter)
        doors.serviceStarter->refuseStarts();
}

QQuickWindow* VostrandApp::createWindow(const QUrl& url, const QVariantMap& properties)
{
    QQmlComponent component(m_engine.get(), url);
    QObject* created = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        delete created;
        DiagnosticLog::shared().log(LogLevel::error, QStringLiteral("app"),
                                    QStringLiteral("Cannot create %1: %2").arg(url.toString(), component.errorString()));
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    return window;
}

QQuickWindow* VostrandApp::createMainWindow()
{
    QQuickWindow* window = createWindow(
        mainWindowUrl, {{QStringLiteral("settings"), object(m_settings.get())},
                        {QStringLiteral("theme"), object(m_theme.get())},
                        {QStringLiteral("controller"), object(m_controller.get())},
                        {QStringLiteral("panes"), object(m_panes.get())},
                        {QStringLiteral("itemMenu"), object(m_itemMenu.get())},
                        {QStringLiteral("updateProvider"), object(m_updateProvider.get())},
                        {QStringLiteral("commands"), object(m_menuCommands.get())},
                        {QStringLiteral("loginEnvironment"), object(m_loginFirst.get())}});
    if (!window)
        return nullptr;
    QuickRuntime::incubateBetweenFrames(*m_engine, *window);
    QuickRuntime::endHugePagesAtFirstFrame(*window);
    // Closing destroys the window's content; showMainWindow() builds it anew.
    QObject::connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible)
            window->deleteLater();
    });
    return window;
}

void VostrandApp::showMainWindow()
{
    if (!m_windows.isOpen())
        return;
    const bool created = !m_mainWindow;
    if (created)
        m_mainWindow = createMainWindow();
    if (!m_mainWindow)
        return;
    bringForward(m_mainWindow);
    if (created)
        m_launchTask->onMainWindowShown();
}

void VostrandApp::showSettings()
{
    if (!m_windows.isOpen())
        return;
    m_settingsWindow->show();
}

VostrandApp::~VostrandApp()
{
    // The windows go before the controller they bind to, the controller (ending its scan) before the engines.
    delete m_mainWindow.data();
    m_settingsWindow.reset();
    m_updateDialog.reset(); // its window lives in the engine
    m_mainWindowLoad.reset();
    m_engine.reset();
    m_launchTask.reset();
    m_watchLifecycle.reset();
    m_tray.reset();
    m_trayMenu.reset();
    m_gaugelingService.reset();
    m_reportFlow.reset();
    // The preview window and its engine go while the application object still exists.
    if (m_application)
        PreviewPresenter::shared().setSurface(nullptr);
    m_panes.reset();
    m_controller.reset();
}

} // namespace vostrand
