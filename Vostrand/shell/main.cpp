#include "Platform/HeapKnobs.h"
#include "Platform/JobThread.h"
#include "TolvaneAccount/session/CryptoTeardown.h"
#include "Vostrand/shell/VostrandApp.h"

#include <QQmlExtensionPlugin>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_UpdatesPlugin)
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_AccountPlugin)

// The window application, entered from the launcher once it has ruled out the headless report.
extern "C" Q_DECL_EXPORT int vostrandAppMain(int argc, char* argv[])
{
    // The heap's knobs are this module's to set: the launcher's copy of them sets none.
    platform::HeapKnobs::ofThisProcess().keepLargeBlocksMapped();
    tolvane::keepCryptoStateToProcessEnd();
    int status = 0;
    {
        vostrand::VostrandApp app(argc, argv);
        if (app.start())
            status = app.run();
    }
    // The threads whose owners the application just destroyed (the account's storage thread) end here, not beside
    // exit()'s teardown of the libraries they were in; the quit counts this wait before its watchdog's moment.
    if (!platform::JobThread::settleForExit(std::chrono::steady_clock::now() + vostrand::AppQuit::kJobThreadsEndWait)
             .empty()
        || platform::JobThread::mayDropBusy())
        ::_exit(status);
    return status;
}
