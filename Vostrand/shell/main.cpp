#include "Vostrand/shell/VostrandApp.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

int main(int argc, char* argv[])
{
    vostrand::VostrandApp app(argc, argv);
    if (!app.start())
        return 0;
    return app.run();
}
