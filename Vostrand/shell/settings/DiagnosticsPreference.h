#pragma once

namespace vostrand {

class SettingsStore;

// The stored diagnostics switch: "vostrand.diagnosticsEnabled", true while absent. Only the settings window reads
// it; a report the user asks for is sent whatever it says.
class DiagnosticsPreference final {
public:
    static bool isEnabled(const SettingsStore& store);

    DiagnosticsPreference() = delete;
};

} // namespace vostrand
