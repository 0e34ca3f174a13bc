#pragma once

#include "ReferenceService/ServiceMessage.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace identity {

// A test's instruction for the next matching requests (method + path), set in process only: there is no endpoint
// that sets one. A status or a non-empty body replaces the real answer; headers are added to whatever is answered; a delay
// holds the answer back on the core's delay runner; drop answers nothing (the connection closes); redirectTo
// answers 307 (or the given 3xx status) pointing elsewhere.
struct ResponseOverride {
    std::optional<int> status;
    QByteArray body;
    HeaderList headers;
    std::chrono::milliseconds delay{0};
    bool drop = false;
    QByteArray redirectTo;
    int uses = 1; // 0: sticky until cleared
};

} // namespace identity
