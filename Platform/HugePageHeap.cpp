#include "Platform/HugePageHeap.h"

#include "Platform/HeapTunables.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// Set only between the restart and its undoing: the restarting process's pid (an exec keeps it), then "=" and the
// user's tunables, or "-" when they set none. A pid other than ours means the variable was not set by our restart
// (by hand, or inherited from elsewhere): it is then taken out and nothing of it is believed.
constexpr char kUsersTunables[] = "VOSTRAND_USERS_GLIBC_TUNABLES";
// Set beside it: the process's name before the restart. The kernel names a process after the last component of the
// path it was started from, and the restart goes through /proc/self/exe, so without it every restarted process would
// be "exe" to ps, pgrep, top and the session bus.
constexpr char kProcessName[] = "VOSTRAND_PROCESS_NAME";
// The kernel's limit on a name, the terminating zero not included.
constexpr std::size_t kNameMax = 15;

// The user's tunables as the restart saved them ("=..." or "-"), when it was this very process that restarted;
// nullptr otherwise.
const char* savedByOurRestart(const char* value)
{
    if (value == nullptr)
        return nullptr;
    char* rest = nullptr;
    errno = 0;
    const long pid = std::strtol(value, &rest, 10);
    if (errno != 0 || rest == value || pid != static_cast<long>(::getpid()) || (*rest != '=' && *rest != '-'))
        return nullptr;
    if (*rest == '-' && rest[1] != '\0')
        return nullptr;
    return rest;
}

// A name the kernel could have given: 1 to 15 printable bytes. Anything else (an empty value, escape sequences, a
// name too long) is not ours.
bool isProcessName(const char* name)
{
    const std::size_t length = std::strlen(name);
    return length >= 1 && length <= kNameMax
           && std::all_of(name, name + length, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The programs we start inherit none of it, whoever set it.
void forgetRestart()
{
    ::unsetenv(kUsersTunables);
    ::unsetenv(kProcessName);
}

void restoreUsersTunables(const char* saved)
{
    if (saved[0] == '=')
        ::setenv(kTunables, saved + 1, 1);
    else
        ::unsetenv(kTunables);
    forgetRestart();
}

// Names the restarted process as it was named before. Only the calling thread is renamed, and threads take their
// name from the thread that makes them: hence first thing, while the process has this one thread.
void takeBackProcessName()
{
    const char* name = std::getenv(kProcessName);
    if (name != nullptr && isProcessName(name))
        ::prctl(PR_SET_NAME, name, 0, 0, 0);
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
    if (const char* saved = savedByOurRestart(std::getenv(kUsersTunables))) {
        takeBackProcessName();
        // A copy: restoring unsets the variable the pointer points into.
        restoreUsersTunables(std::string(saved).c_str());
        return;
    }
    forgetRestart();
    if (HeapTunables::fromEnvironment().chooses(kHugePages))
        return;
    if (!hugePagesOnlyWhenAsked())
        return;
    const char* users = std::getenv(kTunables);
    const std::string saved = users ? std::string("=") + users : std::string("-");
    const std::string marked = std::to_string(::getpid()) + saved;
    const std::string tunables = (users && *users ? std::string(users) + ":" : std::string()) + kHugePages + "="
                                 + kTransparentHugePages;
    char name[16] = {}; // the kernel's limit, the terminating zero included
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    ::setenv(kUsersTunables, marked.c_str(), 1);
    ::setenv(kProcessName, name, 1);
    ::setenv(kTunables, tunables.c_str(), 1);
    // Through the link, not the path it resolves to: the file there may have been replaced since this one started.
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
