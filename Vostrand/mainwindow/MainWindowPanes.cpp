#include "Vostrand/mainwindow/MainWindowPanes.h"

#include "Vostrand/cleanup/CollectorModel.h"
#include "Vostrand/cleanup/DuplicatesPaneModel.h"
#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/cleanup/finder/DuplicateService.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/maps/view/BreadcrumbModel.h"
#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/ScanOverlayFigures.h"
#include "Vostrand/mainwindow/StatusBarModel.h"
#include "Vostrand/mainwindow/ToolbarState.h"
#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "Vostrand/cleanup/removal/RemovalNotifier.h"

namespace vostrand {

MainWindowPanes::MainWindowPanes(Services services, QObject* parent)
    : MainWindowPanes(std::move(services), platform::systemOneShotTimers(), parent)
{
}

MainWindowPanes::MainWindowPanes(Services services, platform::OneShotTimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_listLater(timers())
{
    MainWindowController& controller = m_services.controller;
    if (!m_services.finder) {
        m_ownFinder = std::make_unique<DuplicateService>();
        m_services.finder = m_ownFinder.get();
    }
    m_notifier = new RemovalNotifier(this);
    controller.duplicateResultsByRootID().attach(*m_notifier);

    m_folderTree = new FolderTreeModel(this);
    m_toolbar = new ToolbarState(controller, m_services.permissions, this);
    m_toolbar->setOnRequestFDA([&controller] { controller.requestFullDiskAccess(); });
    m_breadcrumb = new BreadcrumbModel(this);
    m_largestItems = new LargestItemsModel(
        LargestItemsModel::Dependencies {m_services.itemMenu, m_services.home}, this);
    DuplicatesPaneModel::Services duplicateServices;
    duplicateServices.finder = m_services.finder;
    duplicateServices.cache = &controller.duplicateResultsByRootID();
    duplicateServices.settings = &m_services.settings;
    duplicateServices.notifier = m_notifier;
    m_duplicates = new DuplicatesPaneModel(duplicateServices, controller.displayNode(),
                                           m_services.settings.viewMode() == ViewMode::Duplicates, this);
    if (m_services.reveal)
        m_duplicates->setReveal(m_services.reveal);
    m_collector = new CollectorModel(
        CollectorModel::Dependencies {m_services.collectorItems, *m_notifier, RemovalGuard()}, this);
    m_statusBar = new StatusBarModel(controller, m_services.permissions, *m_services.clock, m_services.volumes, this);
    m_overlay = new ScanOverlayFigures(controller, *m_services.clock, m_services.home, m_services.volumes, this);
    m_volumeInfo = new VolumeInfo(m_services.volumes, m_services.nameOfRoot, this);

    wireSidebarAndBreadcrumb();
    wireTreeViews();
    followTheme();
}

MainWindowPanes::~MainWindowPanes() = default;

void MainWindowPanes::wireSidebarAndBreadcrumb()
{
    MainWindowController& controller = m_services.controller;
    auto showRoot = [this, &controller] {
        m_folderTree->setRootNode(controller.rootNode());
        m_breadcrumb->setRootNode(controller.rootNode());
    };
    auto showSelection = [this, &controller] {
        m_folderTree->setSelectedNode(controller.selectedNode());
        m_breadcrumb->setSelectedNode(controller.selectedNode());
        m_breadcrumb->setCanGoUp(controller.canNavigateUp());
    };
    connect(&controller, &MainWindowController::rootNodeChanged, this, showRoot);
    connect(&controller, &MainWindowController::selectedNodeChanged, this, showSelection);
    connect(&controller, &MainWindowController::historyChanged, this,
            [this, &controller] { m_breadcrumb->setCanGoBack(controller.canNavigateBack()); });
    connect(&controller, &MainWindowController::scanStateChanged, this, [this, &controller] {
        m_breadcrumb->setScanning(controller.scanPhase() == MainWindowController::ScanPhase::Scanning);
    });
    showRoot();
    showSelection();
    m_breadcrumb->setCanGoBack(controller.canNavigateBack());

    m_folderTree->setHideSystemRootFolders(m_services.settings.hideSystemRootFolders());
    connect(&m_services.settings, &AppSettings::hideSystemRootFoldersChanged, this,
            [this] { m_folderTree->setHideSystemRootFolders(m_services.settings.hideSystemRootFolders()); });

    connect(m_folderTree, &FolderTreeModel::selectRequested, &controller, &MainWindowController::setSelectedNode);
    connect(m_breadcrumb, &BreadcrumbModel::navigateRequested, &controller, &MainWindowController::setSelectedNode);
    connect(m_breadcrumb, &BreadcrumbModel::backRequested, &controller, &MainWindowController::navigateBack);
    connect(m_breadcrumb, &BreadcrumbModel::upRequested, &controller, &MainWindowController::navigateUp);
}

void MainWindowPanes::wireTreeViews()
{
    MainWindowController& controller = m_services.controller;
    auto showFolder = [this, &controller] {
        showFolderInList();
        m_duplicates->setRootNode(controller.displayNode());
    };
    connect(&controller, &MainWindowController::displayNodeChanged, this, showFolder);
    connect(&controller, &MainWindowController::filterTextChanged, this,
            [this, &controller] { m_largestItems->setFilterText(controller.filterText()); });
    connect(&controller, &MainWindowController::selectedNodeChanged, this,
            [this, &controller] { m_largestItems->setSelectedNode(controller.selectedNode()); });
    connect(&m_services.settings, &AppSettings::viewModeChanged, this, [this] {
        m_duplicates->setActive(m_services.settings.viewMode() == ViewMode::Duplicates);
        showFolderInList();
    });
    connect(m_largestItems, &LargestItemsModel::selectRequested, &controller, &MainWindowController::setSelectedNode);
    showFolder();
    m_largestItems->setFilterText(controller.filterText());
    m_largestItems->setSelectedNode(controller.selectedNode());
}

void MainWindowPanes::showFolderInList()
{
    // A list view that is not shown still makes its rows whenever its model resets. Hidden, the list catches up a
    // moment after the folder changes, outside the turn that hands a new tree to the window and the frames after
    // it, and once for a run of changes; shown, it follows at once.
    if (m_services.settings.viewMode() == ViewMode::List) {
        m_listLater->stop();
        m_largestItems->setRootNode(m_services.controller.displayNode());
        return;
    }
    m_listLater->start(kHiddenListDelay,
                       [this] { m_largestItems->setRootNode(m_services.controller.displayNode()); });
}

void MainWindowPanes::followTheme()
{
    if (!m_services.theme)
        return;
    auto apply = [this] {
        m_folderTree->setDark(m_services.theme->dark());
        m_largestItems->setDark(m_services.theme->dark());
    };
    connect(m_services.theme, &Theme::darkChanged, this, apply);
    apply();
}

} // namespace vostrand
