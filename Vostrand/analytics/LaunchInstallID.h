#pragma once

#include <QFuture>
#include <QString>

#include <functional>

namespace vostrand {

// The install id, read once at launch before error telemetry and analytics need it (both take it from here).
//
// The Secret Service may block (a locked keyring prompts), so the read runs on a thread of its own that nothing
// joins: neither the GUI thread nor a quit ever waits for it (the thread pool's end would). The future always
// finishes with a result; a read that throws gives the empty text.
//
// `read` defaults to the install metrics of the slug "vostrand".
QFuture<QString> readInstallIDInBackground(std::function<QString()> read = {});

} // namespace vostrand
