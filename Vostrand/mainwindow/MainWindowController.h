#pragma once

#include "Vostrand/mainwindow/MainWindowServices.h"
#include "Vostrand/mainwindow/ReviewLaunchMode.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/mainwindow/SelectionModel.h"
#include "Vostrand/mainwindow/WindowSheetsController.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vostrand {

// One main window's models, made together because they lean on each other: the scan session hands each new tree to
// the selection, and the sheets controller launches and rescans through the session. QML reaches them through the
// three properties; nothing else lives here.
//
// GUI thread only.
class MainWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composition root creates each window's controller")

    Q_PROPERTY(vostrand::ScanSession* session READ session CONSTANT FINAL)
    Q_PROPERTY(vostrand::SelectionModel* selection READ selection CONSTANT FINAL)
    Q_PROPERTY(vostrand::WindowSheetsController* sheets READ sheets CONSTANT FINAL)

public:
    MainWindowController(MainWindowServices services, ReviewLaunchMode reviewLaunchMode, bool initialShowOnboarding,
                         QObject* parent = nullptr);
    ~MainWindowController() override;

    ScanSession* session() const { return m_session.get(); }
    SelectionModel* selection() const { return m_selection.get(); }
    WindowSheetsController* sheets() const { return m_sheets.get(); }

private:
    // Declared in the order they are made; they go in reverse, the sheets before the session they call.
    std::unique_ptr<SelectionModel> m_selection;
    std::unique_ptr<ScanSession> m_session;
    std::unique_ptr<WindowSheetsController> m_sheets;
};

} // namespace vostrand
