// The process entry. The headless report runs here, before anything of the window is loaded: the application,
// its Qt GUI libraries and their start-up cost live in a module beside this executable, loaded only for the window.
#include "Platform/HugePageHeap.h"
#include "Vostrand/filetree/HeadlessScan.h"

#include <cstdio>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

// The folder of this executable (the module is installed beside it).
std::string executableFolder()
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return ".";
    const std::string path(buffer, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

int main(int argc, char* argv[])
{
    vostrand::HeadlessScan::runIfRequested(argc, argv);
    // The window's start-up allocates most of what it faults in from the C library's heap.
    platform::restartWithHugePageHeap(argv);
    const std::string module = executableFolder() + "/libvostrand-app.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "vostrand: cannot load %s: %s\n", module.c_str(), ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "vostrandAppMain"));
    if (!entry) {
        std::fprintf(stderr, "vostrand: %s has no entry point\n", module.c_str());
        return 1;
    }
    return entry(argc, argv);
}
