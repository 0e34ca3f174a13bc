#pragma once

#include <QFuture>
#include <QString>

namespace vostrand {

class SettingsStore;

// The application's analytics state: the HTTP client to the configured ingestion service, the mirror to the
// identity service and the install metrics of the slug "vostrand". At quit the client sends what is waiting (for a
// bounded time) and the state goes while the application object still exists.
//
// The state goes in before anything asks for the device id (the account configuration does), so every caller sees
// the stored one; nothing is sent before Analytics::setup(). `installID` is the id read at launch.
//
// GUI thread, once, after the application object exists.
void installApplicationAnalytics(SettingsStore& settings, QFuture<QString> installID);

} // namespace vostrand
