#include "Platform/HeapKnobs.h"
#include "Vostrand/shell/VostrandApp.h"

#include <QQmlExtensionPlugin>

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
    vostrand::VostrandApp app(argc, argv);
    if (!app.start())
        return 0;
    return app.run();
}
