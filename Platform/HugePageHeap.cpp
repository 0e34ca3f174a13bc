#include "Platform/HugePageHeap.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <malloc.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugePages[] = "glibc.malloc.hugetlb";
constexpr char kTransparentHugePages[] = "glibc.malloc.hugetlb=1";
constexpr char kMmapThreshold[] = "glibc.malloc.mmap_threshold";
constexpr int kInitialMmapThreshold = 128 * 1024; // the C library's own starting value
constexpr char kTopPad[] = "glibc.malloc.top_pad";
constexpr int kDefaultTopPad = 128 * 1024;         // the C library's own
constexpr int kRoomyTopPad = 4 * 1024 * 1024;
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

// Whether the tunables the process was given choose `name` themselves.
bool tunablesChoose(const char* tunables, const char* name)
{
    return tunables && std::string_view(tunables).find(name) != std::string_view::npos;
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
    const char* users = std::getenv(kTunables);
    if (tunablesChoose(users, kHugePages))
        return;
    if (!hugePagesOnlyWhenAsked())
        return;
    const std::string saved = users ? std::string("=") + users : std::string("-");
    const std::string tunables = (users && *users ? std::string(users) + ":" : std::string()) + kTransparentHugePages;
    ::setenv(kUsersTunables, saved.c_str(), 1);
    ::setenv(kTunables, tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    restoreUsersTunables(saved.c_str());
}

void leaveHugePagesAfterStart()
{
    // Decided again from the user's tunables, as the restart decided: the window's module holds a copy of this code
    // apart from the launcher's that restarted.
    const char* users = std::getenv(kTunables);
    const bool heapInHugePages = !tunablesChoose(users, kHugePages) || tunablesChoose(users, kTransparentHugePages);
    if (heapInHugePages && hugePagesOnlyWhenAsked())
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

void keepLargeBlocksMapped()
{
    if (tunablesChoose(std::getenv(kTunables), kMmapThreshold))
        return;
    ::mallopt(M_MMAP_THRESHOLD, kInitialMmapThreshold);
}

RoomyThreadHeaps::RoomyThreadHeaps()
{
    if (tunablesChoose(std::getenv(kTunables), kTopPad))
        return;
    m_padded = ::mallopt(M_TOP_PAD, kRoomyTopPad) == 1;
}

RoomyThreadHeaps::~RoomyThreadHeaps()
{
    if (m_padded)
        ::mallopt(M_TOP_PAD, kDefaultTopPad);
}

} // namespace platform
