#include "Platform/HugePageHeap.h"

#include "Platform/HeapTunables.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugePages[] = "glibc.malloc.hugetlb";
constexpr char kTransparentHugePages[] = "1"; // the heap advises its memory for transparent huge pages
// Set only between the restart and its undoing: "=" and the user's tunables, or "-" when they set none.
constexpr char kUsersTunables[] = "VOSTRAND_USERS_GLIBC_TUNABLES";

void restoreUsersTunables(const char* saved)
{
    if (saved[0] == '=')
        ::setenv(kTunables, saved + 1, 1);
    else
        ::unsetenv(kTunables);
    ::unsetenv(kUsersTunables);
}

} // namespace

bool hugePagesOnlyWhenAsked()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string modes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return modes.find("[madvise]") != std::string::npos;
}

void restartWithHugePageHeap(char** argv)
{
    if (const char* saved = std::getenv(kUsersTunables)) {
        restoreUsersTunables(saved);
        return;
    }
    if (HeapTunables::fromEnvironment().chooses(kHugePages))
        return;
    if (!hugePagesOnlyWhenAsked())
        return;
    const char* users = std::getenv(kTunables);
    const std::string saved = users ? std::string("=") + users : std::string("-");
    const std::string tunables = (users && *users ? std::string(users) + ":" : std::string()) + kHugePages + "="
                                 + kTransparentHugePages;
    ::setenv(kUsersTunables, saved.c_str(), 1);
    ::setenv(kTunables, tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    restoreUsersTunables(saved.c_str());
}

void leaveHugePagesAfterStart()
{
    // Decided again from the user's tunables, as the restart decided: the window's module holds a copy of this code
    // apart from the launcher's that restarted.
    const auto chosen = HeapTunables::fromEnvironment().value(kHugePages);
    const bool heapInHugePages = !chosen || *chosen == kTransparentHugePages;
    if (heapInHugePages && hugePagesOnlyWhenAsked())
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

} // namespace platform
