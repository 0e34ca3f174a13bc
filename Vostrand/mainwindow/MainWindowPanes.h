#pragma once

#include "Platform/Clock.h"
#include "Platform/OneShotTimer.h"
#include "Vostrand/analytics/EventTracker.h"
#include "Vostrand/mainwindow/VolumeSpaceSource.h"
#include "Vostrand/mainwindow/VolumeInfo.h"
#include "Vostrand/cleanup/CollectorModel.h"
#include "Vostrand/cleanup/DuplicatesPaneModel.h"
#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/maps/view/BreadcrumbModel.h"
#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/mainwindow/ScanOverlayFigures.h"
#include "Vostrand/mainwindow/StatusBarModel.h"
#include "Vostrand/mainwindow/ToolbarState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrand {

class AppSettings;
class BreadcrumbModel;
class CollectorItems;
class CollectorModel;
class DuplicateFinder;
class DuplicatesPaneModel;
class FileManagerReveal;
class FolderTreeModel;
class ItemMenu;
class LargestItemsModel;
class MainWindowController;
class PermissionService;
class RemovalNotifier;
class ScanOverlayFigures;
class StatusBarModel;
class Theme;
class ToolbarState;

// The models of one main window's panes, fed from its scan session and selection: sidebar, toolbar, breadcrumb, the
// four views of the shown tree (the list, duplicates and sunburst follow the display node, the treemap the root),
// collector, status bar, scanning overlay and the empty state's volume card. Selections made in a pane go to the
// selection model as requests.
//
// GUI thread only; the services it is given must outlive it.
class MainWindowPanes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root creates the window's panes")
    Q_PROPERTY(vostrand::FolderTreeModel* folderTree READ folderTree CONSTANT FINAL)
    Q_PROPERTY(vostrand::ToolbarState* toolbar READ toolbar CONSTANT FINAL)
    Q_PROPERTY(vostrand::BreadcrumbModel* breadcrumb READ breadcrumb CONSTANT FINAL)
    Q_PROPERTY(vostrand::LargestItemsModel* largestItems READ largestItems CONSTANT FINAL)
    Q_PROPERTY(vostrand::DuplicatesPaneModel* duplicates READ duplicates CONSTANT FINAL)
    Q_PROPERTY(vostrand::CollectorModel* collector READ collector CONSTANT FINAL)
    Q_PROPERTY(vostrand::StatusBarModel* statusBar READ statusBar CONSTANT FINAL)
    Q_PROPERTY(vostrand::ScanOverlayFigures* overlay READ overlay CONSTANT FINAL)
    Q_PROPERTY(vostrand::VolumeInfo* volumeInfo READ volumeInfo CONSTANT FINAL)

public:
    struct Services {
        MainWindowController& controller;
        AppSettings& settings;
        PermissionService& permissions;
        CollectorItems& collectorItems;
        const ItemMenu& itemMenu;
        const Theme* theme = nullptr; // dark or light rows and bars
        std::function<void(const QByteArray&)> reveal;
        const platform::Clock* clock = &platform::Clock::system();
        QByteArray home;
        VolumeSpaceSource volumes;
        VolumeInfo::NameReader nameOfRoot;
        DuplicateFinder* finder = nullptr; // a finder of its own when null
        EventTracker track {};
    };

    // A hidden list follows the shown folder this long after it changes.
    static constexpr std::chrono::milliseconds kHiddenListDelay {300};

    explicit MainWindowPanes(Services services, QObject* parent = nullptr);
    // `timers` schedule the hidden list's catching up.
    MainWindowPanes(Services services, platform::OneShotTimerFactory timers, QObject* parent = nullptr);
    ~MainWindowPanes() override;

    FolderTreeModel* folderTree() const { return m_folderTree; }
    ToolbarState* toolbar() const { return m_toolbar; }
    BreadcrumbModel* breadcrumb() const { return m_breadcrumb; }
    LargestItemsModel* largestItems() const { return m_largestItems; }
    DuplicatesPaneModel* duplicates() const { return m_duplicates; }
    CollectorModel* collector() const { return m_collector; }
    StatusBarModel* statusBar() const { return m_statusBar; }
    ScanOverlayFigures* overlay() const { return m_overlay; }
    VolumeInfo* volumeInfo() const { return m_volumeInfo; }

private:
    void wireSidebarAndBreadcrumb();
    void wireTreeViews();
    void showFolderInList();
    void followTheme();

    Services m_services;
    std::unique_ptr<DuplicateFinder> m_ownFinder;
    RemovalNotifier* m_notifier = nullptr;
    FolderTreeModel* m_folderTree = nullptr;
    ToolbarState* m_toolbar = nullptr;
    BreadcrumbModel* m_breadcrumb = nullptr;
    LargestItemsModel* m_largestItems = nullptr;
    DuplicatesPaneModel* m_duplicates = nullptr;
    CollectorModel* m_collector = nullptr;
    StatusBarModel* m_statusBar = nullptr;
    ScanOverlayFigures* m_overlay = nullptr;
    VolumeInfo* m_volumeInfo = nullptr;
    std::unique_ptr<platform::OneShotTimer> m_listLater;
};

} // namespace vostrand
