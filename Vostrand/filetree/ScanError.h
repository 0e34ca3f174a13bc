#pragma once

#include <string>

namespace vostrand {

// Why a scan ended without a tree.
struct ScanError {
    std::string message; // shown to the user
    // The scan lacks Full Disk Access: the main window then offers the access prompt.
    bool isPermissionDenied = false;

    bool operator==(const ScanError&) const = default;
};

} // namespace vostrand
