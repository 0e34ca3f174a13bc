#include "Vostrand/shell/VostrandApp.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)

int main(int argc, char* argv[])
{
    vostrand::VostrandApp app(argc, argv);
    return app.run();
}
