#pragma once

#include <grp.h>
#include <unistd.h>

namespace testsupport {

// The user and group "nobody" (65534 on Debian).
inline constexpr uid_t kNobodyId = 65534;

// Gives up root for good (groups, group, user), in a forked child; false when this process may not.
inline bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobodyId, kNobodyId, kNobodyId) == 0
        && ::setresuid(kNobodyId, kNobodyId, kNobodyId) == 0;
}

} // namespace testsupport
