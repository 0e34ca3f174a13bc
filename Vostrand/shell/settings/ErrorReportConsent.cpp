/*
 * Wraps the telemetry consent in four callbacks that hold it by reference, so each call reads or
 * writes the live object and the result keeps no copy of its state.
 */
#include "Vostrand/shell/settings/ErrorReportConsent.h"

#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"

namespace vostrand {

ErrorReportConsent ErrorReportConsent::over(tolvane::ErrorTelemetryConsent& consent)
{
    ErrorReportConsent value;
    value.isEnabled = [&consent] { return consent.isEnabled(); };
    value.shouldShowOptOutNote = [&consent] { return consent.shouldShowOptOutNote(); };
    value.setEnabled = [&consent](bool enabled) { consent.setEnabled(enabled); };
    value.markOptOutNoteShown = [&consent] { consent.markOptOutNoteShown(); };
    return value;
}

} // namespace vostrand
