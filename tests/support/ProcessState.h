#pragma once

#include "support/TempTree.h"

#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <sys/syscall.h>
#include <sys/types.h>

namespace testsupport {

// The fields of /proc/<pid>/stat after the process's name (its state first, then its parent's pid); none when it is
// gone. The name may hold spaces and parentheses, so the fields begin after its last ')'.
inline std::vector<std::string> statFields(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos)
        return fields;
    for (std::size_t from = close + 2; from < stat.size();) {
        const std::size_t end = stat.find_first_of(" \n", from);
        fields.push_back(stat.substr(from, end - from));
        from = end == std::string::npos ? stat.size() : end + 1;
    }
    return fields;
}

// A process's state letter ('Z' for a zombie); none when it is gone.
inline std::optional<char> processState(pid_t pid)
{
    const std::vector<std::string> fields = statFields(pid);
    if (fields.empty() || fields[0].empty())
        return std::nullopt;
    return fields[0][0];
}

// Its parent's pid; -1 when it is gone.
inline pid_t parentOf(pid_t pid)
{
    const std::vector<std::string> fields = statFields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(std::stol(fields[1])) : -1;
}

// Ended and reaped: nothing of it is left.
inline bool gone(pid_t pid)
{
    return !processState(pid).has_value();
}

// Alive and not a zombie.
inline bool running(pid_t pid)
{
    const std::optional<char> state = processState(pid);
    return state && *state != 'Z' && ::kill(pid, 0) == 0;
}

// Whether `pid` is vostrand-waiter, which starts and watches a detached launch's program.
inline bool isWaiter(pid_t pid)
{
    return readFile("/proc/" + std::to_string(pid) + "/comm") == "vostrand-waiter\n";
}

// Whether the waiter `pid` watches its program on past the grace: it has told the app that the program still runs
// and waits in ppoll (within the grace it waits in sigtimedwait). The waiter is the program's parent from its start,
// so its name alone says nothing of the grace.
inline bool watchesPastTheGrace(pid_t pid)
{
    const std::string call = readFile("/proc/" + std::to_string(pid) + "/syscall");
    return isWaiter(pid) && call.find_first_of("0123456789") == 0 && std::stol(call) == SYS_ppoll;
}

// The same for the pid a test's program wrote to `pidFile` (its parent's, made whole by a rename); false while the
// file is not there yet.
inline bool watchedByWaiter(const std::string& pidFile)
{
    const std::string pid = readFile(pidFile);
    return pid.find_first_of("0123456789") != std::string::npos
           && watchesPastTheGrace(static_cast<pid_t>(std::stol(pid)));
}

} // namespace testsupport
