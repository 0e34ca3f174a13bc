#include "Platform/GraphicsDevice.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::hasGraphicsProcessor;
using testsupport::TempTree;

TEST(GraphicsProcessor, IsSeenThroughADrmDeviceOrTheControlDeviceOfNvidiasDriver)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries; // a trailing "/" makes a folder
        bool seen;
    };
    const std::vector<Case> cases{
        {"no devices", {}, false},
        {"an empty dri folder", {"dri/"}, false},
        {"only the dri folder's links by path", {"dri/by-path/pci-0000:00:02.0-render"}, false},
        {"devices that draw nothing", {"null", "tty0", "fb0", "input/event0"}, false},
        {"a render node", {"dri/renderD128"}, true},
        {"a card without a render node", {"dri/card0"}, true},
        {"NVIDIA's driver without DRM", {"nvidiactl", "nvidia0"}, true},
    };
    for (const Case& c : cases) {
        TempTree devices;
        for (const std::string& entry : c.entries) {
            if (entry.ends_with('/'))
                devices.dir(entry.substr(0, entry.size() - 1));
            else
                devices.file(entry);
        }
        EXPECT_EQ(hasGraphicsProcessor(devices.root()), c.seen) << c.what;
    }
    TempTree gone;
    EXPECT_FALSE(hasGraphicsProcessor(gone.path("missing"))) << "a devices folder that is not there";
}
