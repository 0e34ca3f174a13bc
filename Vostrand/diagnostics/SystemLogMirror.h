#pragma once

#include <QString>

namespace vostrand {

// Mirrors log records into syslog(3) (journald keeps them) as "[<category>] <message>": priority debug for the level
// text "debug", error for "warn" and "error", info for any other text. Priorities masked out by setlogmask(3) are
// skipped before any formatting. Any thread may call.
class SystemLogMirror final {
public:
    static void write(const QString& level, const QString& category, const QString& message);
    // The syslog priority (LOG_DEBUG, LOG_INFO, LOG_ERR) for a level text.
    static int priorityFor(const QString& level);

    SystemLogMirror() = delete;
};

} // namespace vostrand
