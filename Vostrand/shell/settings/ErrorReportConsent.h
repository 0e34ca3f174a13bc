#pragma once

#include <functional>

namespace tolvane {
class ErrorTelemetryConsent;
}

namespace vostrand {

// The error-telemetry consent as the settings window uses it: whether error reports are sent, whether switching
// them off must first show the note, and the two writes. The application fills it from the telemetry consent.
struct ErrorReportConsent {
    std::function<bool()> isEnabled;
    std::function<bool()> shouldShowOptOutNote;
    std::function<void(bool)> setEnabled;
    std::function<void()> markOptOutNoteShown;

    // The four over `consent`, which must outlive the result: the window then reads and writes the same keys as the
    // error-telemetry client.
    static ErrorReportConsent over(tolvane::ErrorTelemetryConsent& consent);
};

} // namespace vostrand
