#pragma once

#include <QString>

#include <chrono>
#include <string>

namespace platform {

// Who answers on a loopback port: this user's reference service (it proved it holds the key of `keyFile`, see
// LocalServiceKey.h), nothing (the connection is refused), or something that cannot prove it is this user's service
// (another program or user, a stale or unsafe key file, a server that never answers). Blocking, bounded by the
// timeouts: call it off the GUI thread. Any thread.
enum class LocalServiceAnswer { proven, nothingListens, unproven };

struct LocalServiceProbeLimits {
    std::chrono::milliseconds connect {1000};
    std::chrono::milliseconds answer {2000}; // the whole answer, however slowly it trickles in
};

LocalServiceAnswer probeLocalService(const QString& host, quint16 port, const std::string& keyFile,
                                     LocalServiceProbeLimits limits = {});

} // namespace platform
