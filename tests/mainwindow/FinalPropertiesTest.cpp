#include "Vostrand/cleanup/CollectorModel.h"
#include "Vostrand/cleanup/DuplicatesPaneModel.h"
#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/FdaSheetModel.h"
#include "Vostrand/mainwindow/FolderBrowser.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/mainwindow/ScanOverlayFigures.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/mainwindow/SelectionModel.h"
#include "Vostrand/mainwindow/StatusBarModel.h"
#include "Vostrand/mainwindow/ToolbarState.h"
#include "Vostrand/mainwindow/VolumeInfo.h"
#include "Vostrand/mainwindow/WindowSheetsController.h"
#include "Vostrand/maps/view/BreadcrumbModel.h"
#include "Vostrand/maps/view/HoverInfoModel.h"
#include "Vostrand/settings/AppSettings.h"

#include <QMetaObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace {

// The QML compiler turns a binding into C++ only when every property it reads is final: one that a derived type
// could shadow sends the binding to the JavaScript engine, which makes new strings on every evaluation. The window's
// views read these types, several of them on every progress update of a scan or a duplicate search, so a property of
// theirs left open puts work and garbage collections back on the GUI thread without any view changing.
TEST(FinalProperties, TheTypesTheWindowsViewsReadKeepEveryPropertyFinal)
{
    const struct {
        const char* type;
        const QMetaObject* meta;
    } types[] = {
        {"ScanOverlayFigures", &vostrand::ScanOverlayFigures::staticMetaObject},
        {"StatusBarModel", &vostrand::StatusBarModel::staticMetaObject},
        {"ScanSession", &vostrand::ScanSession::staticMetaObject},
        {"Theme", &vostrand::Theme::staticMetaObject},
        {"FolderTreeModel", &vostrand::FolderTreeModel::staticMetaObject},
        {"LargestItemsModel", &vostrand::LargestItemsModel::staticMetaObject},
        {"DuplicatesPaneModel", &vostrand::DuplicatesPaneModel::staticMetaObject},
        {"CollectorModel", &vostrand::CollectorModel::staticMetaObject},
        {"ToolbarState", &vostrand::ToolbarState::staticMetaObject},
        {"PreviewPresenter", &vostrand::PreviewPresenter::staticMetaObject},
        {"AppSettings", &vostrand::AppSettings::staticMetaObject},
        {"VolumeInfo", &vostrand::VolumeInfo::staticMetaObject},
        {"MainWindowPanes", &vostrand::MainWindowPanes::staticMetaObject},
        {"BreadcrumbModel", &vostrand::BreadcrumbModel::staticMetaObject},
        {"HoverInfoModel", &vostrand::HoverInfoModel::staticMetaObject},
        {"WindowSheetsController", &vostrand::WindowSheetsController::staticMetaObject},
        {"FdaSheetModel", &vostrand::FdaSheetModel::staticMetaObject},
        {"SelectionModel", &vostrand::SelectionModel::staticMetaObject},
        {"MainWindowController", &vostrand::MainWindowController::staticMetaObject},
        {"FolderChooser", &vostrand::FolderChooser::staticMetaObject},
        {"FolderBrowser", &vostrand::FolderBrowser::staticMetaObject},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        EXPECT_GT(t.meta->propertyCount(), t.meta->propertyOffset()) << "declares no property of its own";
        for (int i = t.meta->propertyOffset(); i < t.meta->propertyCount(); ++i)
            EXPECT_TRUE(t.meta->property(i).isFinal()) << t.meta->property(i).name() << " is not final";
    }
}

} // namespace
