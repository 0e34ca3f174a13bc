/*
 * Builds the models behind one window's panes and connects them to that window's session,
 * selection, sheets and settings. The constructor makes the models first, then runs three wiring
 * steps that rely on them. Changes in the session, selection, settings and theme are pushed into
 * the models through setters, while navigation requests from the models go to the selection, whose
 * own signals bring the result back to the panes. The wiring steps also push current values by
 * hand, since a connection reports only later changes.
 */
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

// Uses the system's one-shot timers; the other constructor lets the caller supply the factory, and
// with it control when a hidden list catches up.
MainWindowPanes::MainWindowPanes(Services services, QObject* parent)
    : MainWindowPanes(std::move(services), platform::systemOneShotTimers(), parent)
{
}

// Takes one timer from the factory and reuses it for each delayed list update. The body reads
// m_services, because the parameter has already been moved from.
MainWindowPanes::MainWindowPanes(Services services, platform::OneShotTimerFactory timers, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_listLater(timers())
{
    ScanSession& session = *m_services.controller.session();
    SelectionModel& selection = *m_services.controller.selection();
    WindowSheetsController& sheets = *m_services.controller.sheets();
    // With no finder supplied, this object makes and owns one. Storing it in m_services as well
    // spares the code below a second case.
    if (!m_services.finder) {
        m_ownFinder = std::make_unique<DuplicateService>();
        m_services.finder = m_ownFinder.get();
    }
    // The session's duplicate results, the duplicates pane and the collector share this one
    // notifier, so it has to exist before any of them is given it.
    m_notifier = new RemovalNotifier(this);
    session.duplicateResultsByRootID().attach(*m_notifier);

    m_folderTree = new FolderTreeModel(this);
    m_toolbar = new ToolbarState(selection, m_services.permissions, this);
    // The callback keeps a reference to the controller's sheets, so the controller must outlive
    // any call to it.
    m_toolbar->setOnRequestFDA([&sheets] { sheets.requestFullDiskAccess(); });
    m_breadcrumb = new BreadcrumbModel(this);
    m_largestItems = new LargestItemsModel(
        LargestItemsModel::Dependencies {m_services.itemMenu, m_services.home}, this);
    DuplicatesPaneModel::Services duplicateServices;
    duplicateServices.finder = m_services.finder;
    duplicateServices.cache = &session.duplicateResultsByRootID();
    duplicateServices.settings = &m_services.settings;
    duplicateServices.notifier = m_notifier;
    duplicateServices.track = m_services.track;
    // Folder and active state are only starting values here; wireTreeViews() keeps both current
    // afterwards.
    m_duplicates = new DuplicatesPaneModel(duplicateServices, selection.displayNode(),
                                           m_services.settings.viewMode() == ViewMode::Duplicates, this);
    // An empty callback is not passed on, which leaves the model as it was built.
    if (m_services.reveal)
        m_duplicates->setReveal(m_services.reveal);
    m_collector = new CollectorModel(
        CollectorModel::Dependencies {.items = m_services.collectorItems,
                                      .notifier = *m_notifier,
                                      .guard = RemovalGuard(),
                                      .track = m_services.track},
        this);
    m_statusBar =
        new StatusBarModel(session, sheets, m_services.permissions, *m_services.clock, m_services.volumes, this);
    m_overlay = new ScanOverlayFigures(session, *m_services.clock, m_services.home, m_services.volumes, this);
    m_volumeInfo = new VolumeInfo(m_services.volumes, m_services.nameOfRoot, this);

    wireSidebarAndBreadcrumb();
    wireTreeViews();
    followTheme();
}

MainWindowPanes::~MainWindowPanes() = default;

void MainWindowPanes::wireSidebarAndBreadcrumb()
{
    ScanSession& session = *m_services.controller.session();
    SelectionModel& selection = *m_services.controller.selection();
    auto showRoot = [this, &session] {
        m_folderTree->setRootNode(session.rootNode());
        m_breadcrumb->setRootNode(session.rootNode());
    };
    // Whether going up is possible is read again with each selection change; going back depends on
    // the history and has its own signal below.
    auto showSelection = [this, &selection] {
        m_folderTree->setSelectedNode(selection.selectedNode());
        m_breadcrumb->setSelectedNode(selection.selectedNode());
        m_breadcrumb->setCanGoUp(selection.canNavigateUp());
    };
    connect(&session, &ScanSession::rootNodeChanged, this, showRoot);
    connect(&selection, &SelectionModel::selectedNodeChanged, this, showSelection);
    connect(&selection, &SelectionModel::historyChanged, this,
            [this, &selection] { m_breadcrumb->setCanGoBack(selection.canNavigateBack()); });
    // Any phase other than Scanning clears the flag.
    connect(&session, &ScanSession::scanStateChanged, this, [this, &session] {
        m_breadcrumb->setScanning(session.scanPhase() == ScanSession::ScanPhase::Scanning);
    });
    showRoot();
    showSelection();
    m_breadcrumb->setCanGoBack(selection.canNavigateBack());

    m_folderTree->setHideSystemRootFolders(m_services.settings.hideSystemRootFolders());
    connect(&m_services.settings, &AppSettings::hideSystemRootFoldersChanged, this,
            [this] { m_folderTree->setHideSystemRootFolders(m_services.settings.hideSystemRootFolders()); });

    // Navigation makes a round trip. For example, upRequested calls navigateUp(), and if that
    // changes the selection, selectedNodeChanged runs showSelection, which updates the tree and
    // the breadcrumb together.
    connect(m_folderTree, &FolderTreeModel::selectRequested, &selection, &SelectionModel::select);
    connect(m_breadcrumb, &BreadcrumbModel::navigateRequested, &selection, &SelectionModel::select);
    connect(m_breadcrumb, &BreadcrumbModel::backRequested, &selection, &SelectionModel::navigateBack);
    connect(m_breadcrumb, &BreadcrumbModel::upRequested, &selection, &SelectionModel::navigateUp);
}

void MainWindowPanes::wireTreeViews()
{
    SelectionModel& selection = *m_services.controller.selection();
    // The duplicates pane gets the new folder at once, even when the list's update is put off.
    auto showFolder = [this, &selection] {
        showFolderInList();
        m_duplicates->setRootNode(selection.displayNode());
    };
    connect(&selection, &SelectionModel::displayNodeChanged, this, showFolder);
    connect(&selection, &SelectionModel::filterTextChanged, this,
            [this, &selection] { m_largestItems->setFilterText(selection.filterText()); });
    connect(&selection, &SelectionModel::selectedNodeChanged, this,
            [this, &selection] { m_largestItems->setSelectedNode(selection.selectedNode()); });
    // Switching to List brings the list up to date immediately instead of waiting for a pending
    // timer.
    connect(&m_services.settings, &AppSettings::viewModeChanged, this, [this] {
        m_duplicates->setActive(m_services.settings.viewMode() == ViewMode::Duplicates);
        showFolderInList();
    });
    connect(m_largestItems, &LargestItemsModel::selectRequested, &selection, &SelectionModel::select);
    // Outside List mode this only starts the timer for the list, so the filter text and selected
    // node below are set ahead of its root.
    showFolder();
    m_largestItems->setFilterText(selection.filterText());
    m_largestItems->setSelectedNode(selection.selectedNode());
}

void MainWindowPanes::showFolderInList()
{
    // A list view that is not shown still makes its rows whenever its model resets. Hidden, the list catches up a
    // moment after the folder changes, outside the turn that hands a new tree to the window and the frames after
    // it, and once for a run of changes; shown, it follows at once.
    if (m_services.settings.viewMode() == ViewMode::List) {
        // Cancels a pending update, which would otherwise set the root again after this one.
        m_listLater->stop();
        m_largestItems->setRootNode(m_services.controller.selection()->displayNode());
        return;
    }
    // The folder is read when the timer fires, not captured now: if it goes from A to B to C
    // before then, only C reaches the list.
    m_listLater->start(kHiddenListDelay,
                       [this] { m_largestItems->setRootNode(m_services.controller.selection()->displayNode()); });
}

void MainWindowPanes::followTheme()
{
    // The theme is optional; without one the models keep the dark setting they started with.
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
