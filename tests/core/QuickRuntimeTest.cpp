#include "Vostrand/core/QuickRuntime.h"

#include "support/ScopedEnvironment.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vostrand;
using testsupport::ScopedEnvironment;
using testsupport::TempTree;

TEST(QuickRuntime, DrawsInSoftwareOnlyWithoutAGraphicsProcessorAndWithoutABackendTheEnvironmentNames)
{
    TempTree withProcessor;
    withProcessor.file("dri/renderD128");
    TempTree without;
    without.dir("dri");
    struct Case {
        const char* what;
        const char* variable; // set to `value` on top of all three unset; nullptr sets none
        const char* value;
        bool processor;
        bool software;
    };
    const std::vector<Case> cases{
        {"no processor, no choice", nullptr, nullptr, false, true},
        {"a processor, no choice", nullptr, nullptr, true, false},
        {"no processor, the Qt Quick backend named", "QT_QUICK_BACKEND", "rhi", false, false},
        {"no processor, the graphics interface named", "QSG_RHI_BACKEND", "opengl", false, false},
        {"no processor, the older name of the backend", "QMLSCENE_DEVICE", "softwarecontext", false, false},
        {"no processor, a backend variable set but empty", "QT_QUICK_BACKEND", "", false, true},
    };
    for (const Case& c : cases) {
        const ScopedEnvironment none {{"QT_QUICK_BACKEND", nullptr}, {"QSG_RHI_BACKEND", nullptr},
                                      {"QMLSCENE_DEVICE", nullptr}};
        const ScopedEnvironment chosen {{c.variable ? c.variable : "VOSTRAND_TEST_UNUSED", c.value}};
        EXPECT_EQ(QuickRuntime::prefersSoftwareScene((c.processor ? withProcessor : without).root()), c.software)
            << c.what;
    }
}
