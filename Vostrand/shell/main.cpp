#include "Platform/SingleInstance.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/shell/VostrandApp.h"

#include <QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

int main(int argc, char* argv[])
{
    vostrand::HeadlessScan::runIfRequested(argc, argv);
    // Before crash capture and any Qt application object: a second start may have no display at all, and it only
    // hands its sign-in callback (or a wish to be seen) to the running process.
    auto instance = std::make_unique<platform::SingleInstance>(platform::SingleInstance::defaultSocketPath());
    const std::string message = platform::SingleInstance::messageForArguments(argc, argv);
    if (instance->claimOrForward(message) == platform::SingleInstance::Claim::forwarded)
        return 0;
    vostrand::VostrandApp app(argc, argv);
    app.acceptInstanceMessages(std::move(instance), message);
    return app.run();
}
