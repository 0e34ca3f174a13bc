#include "Platform/GraphicsDevice.h"

#include <filesystem>
#include <system_error>

namespace platform {

bool hasGraphicsProcessor(const std::string& devices)
{
    const std::filesystem::path root(devices);
    std::error_code error;
    if (std::filesystem::exists(root / "nvidiactl", error))
        return true;
    for (std::filesystem::directory_iterator it(root / "dri", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") || name.starts_with("card"))
            return true;
    }
    return false;
}

} // namespace platform
