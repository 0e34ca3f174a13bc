#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/mainwindow/FolderTreeModel.h"
#include "Vostrand/mainwindow/ScanOverlayFigures.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/mainwindow/StatusBarModel.h"

#include <QMetaObject>
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace {

// The QML compiler turns a binding into C++ only when every property it reads is final: one that a derived type
// could shadow sends the binding to the JavaScript engine, which makes new strings on every evaluation. These types
// change while a scan runs or feed the rows a wide folder brings, so a property of theirs left open puts work and
// garbage collections back on the GUI thread without any view changing.
TEST(FinalProperties, TheTypesThatViewsReadWhileAScanRunsKeepEveryPropertyFinal)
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
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        EXPECT_GT(t.meta->propertyCount(), t.meta->propertyOffset()) << "declares no property of its own";
        for (int i = t.meta->propertyOffset(); i < t.meta->propertyCount(); ++i)
            EXPECT_TRUE(t.meta->property(i).isFinal()) << t.meta->property(i).name() << " is not final";
    }
}

} // namespace
