#pragma once

#include "support/TempTree.h"

#include <optional>
#include <string>

#include <csignal>
#include <sys/types.h>

namespace testsupport {

// A process's state letter from /proc ('Z' for a zombie); none when it is gone.
inline std::optional<char> processState(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return std::nullopt;
    return stat[close + 2];
}

// Alive and not a zombie.
inline bool running(pid_t pid)
{
    const std::optional<char> state = processState(pid);
    return state && *state != 'Z' && ::kill(pid, 0) == 0;
}

} // namespace testsupport
