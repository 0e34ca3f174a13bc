#pragma once

#include "Vostrand/filetree/ScanError.h"
#include "Vostrand/filetree/ScanProgress.h"

namespace vostrand {

// The main window's view of the current scan: idle, scanning (with the latest progress), complete or failed.
// Only the member matching `kind` is meaningful.
struct ScanState {
    enum class Kind { idle, scanning, complete, failed };

    Kind kind = Kind::idle;
    ScanProgress progress; // when scanning
    ScanError error;       // when failed

    static ScanState idle() { return {}; }
    static ScanState scanning(ScanProgress progress) { return {Kind::scanning, std::move(progress), {}}; }
    static ScanState complete() { return {Kind::complete, {}, {}}; }
    static ScanState failed(ScanError error) { return {Kind::failed, {}, std::move(error)}; }

    bool operator==(const ScanState&) const = default;
};

} // namespace vostrand
