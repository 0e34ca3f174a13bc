#include "Vostrand/mainwindow/MainWindowController.h"

namespace vostrand {

MainWindowController::MainWindowController(MainWindowServices services, ReviewLaunchMode reviewLaunchMode,
                                           bool initialShowOnboarding, QObject* parent)
    : QObject(parent)
    , m_selection(std::make_unique<SelectionModel>(services.collectorItems))
    , m_session(std::make_unique<ScanSession>(services, *m_selection))
    , m_sheets(std::make_unique<WindowSheetsController>(services, *m_session, reviewLaunchMode,
                                                        initialShowOnboarding))
{
}

MainWindowController::~MainWindowController() = default;

} // namespace vostrand
