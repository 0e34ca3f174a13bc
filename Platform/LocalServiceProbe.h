#pragma once

#include <QString>

#include <chrono>
#include <string>

namespace platform {

// Who answers on a loopback port: this user's reference service (it proved it holds the key of that port in
// `keyFolder`, naming the port, see LocalServiceKey.h), nothing (the connection is refused), or something that
// cannot prove it is this user's service (another program or user, a relay to a service on another port, a stale or
// unsafe key file, a server that never answers). The probe sends a nonce and nothing else. Blocking, bounded by the
// timeouts: call it off the GUI thread. Any thread.
enum class LocalServiceAnswer { proven, nothingListens, unproven };

struct LocalServiceProbeLimits {
    std::chrono::milliseconds connect {1000};
    std::chrono::milliseconds answer {2000}; // the whole answer, however slowly it trickles in
};

LocalServiceAnswer probeLocalService(const QString& host, quint16 port, const std::string& keyFolder,
                                     LocalServiceProbeLimits limits = {});

} // namespace platform
