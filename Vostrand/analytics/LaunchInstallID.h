#pragma once

#include <QFuture>
#include <QString>

#include <functional>

namespace vostrand {

// The install id, read once at launch before error telemetry and analytics need it (both take it from here).
//
// The Secret Service may block (a locked keyring prompts), so the read runs on a job thread of its own: the GUI
// thread never waits for it, nor does the thread pool's end; the quit settles it within its bound like every job
// thread. The future always finishes with a result; a read that throws gives the empty text.
//
// `read` defaults to the install metrics of the slug "vostrand".
QFuture<QString> readInstallIDInBackground(std::function<QString()> read = {});

} // namespace vostrand
