#pragma once

namespace vostrand {

class SettingsStore;

// The application's analytics state: the HTTP client to the configured ingestion service, the mirror to the
// identity service and the install metrics of the slug "vostrand". At quit the client sends what is waiting (for a
// bounded time) and the state goes while the application object still exists.
//
// GUI thread, once, after the application object exists.
void installApplicationAnalytics(SettingsStore& settings);

} // namespace vostrand
