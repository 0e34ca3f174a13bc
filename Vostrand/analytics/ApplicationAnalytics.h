#pragma once

#include <QFuture>
#include <QString>

#include <chrono>

namespace vostrand {

class SettingsStore;

// The application's analytics state: the HTTP client to the configured ingestion service, the mirror to the
// identity service and the install metrics of the slug "vostrand". The quit ends it (endApplicationAnalytics) while
// the application object still exists.
//
// The state goes in before anything asks for the device id (the account configuration does), so every caller sees
// the stored one; nothing is sent before Analytics::setup(). `installID` is the id read at launch.
//
// GUI thread, once, after the application object exists.
void installApplicationAnalytics(SettingsStore& settings, QFuture<QString> installID);
// The quit's analytics stage: the client sends what is waiting as one last batch and waits for its answer until
// `deadline`, then the state goes. True when the batch was answered (or nothing was waiting).
bool endApplicationAnalytics(std::chrono::steady_clock::time_point deadline);

} // namespace vostrand
