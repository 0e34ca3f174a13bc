/*
 * Turns a level text into a syslog priority and sends the record if the process's mask lets it
 * through.
 */
#include "Vostrand/diagnostics/SystemLogMirror.h"

#include "Vostrand/diagnostics/LogLevel.h"

#include <mutex>

#include <syslog.h>

namespace vostrand {

int SystemLogMirror::priorityFor(const QString& level)
{
    switch (logLevelFromText(level)) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::warn:
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::info:
        break;
    }
    return LOG_INFO;
}

void SystemLogMirror::write(const QString& level, const QString& category, const QString& message)
{
    static std::once_flag opened;
    // Concurrent first callers wait here until openlog() is done, so their records carry the name
    // and process id.
    std::call_once(opened, [] { ::openlog("vostrand", LOG_PID, LOG_USER); });
    const int priority = priorityFor(level);
    // A mask of 0 only reads the current one.
    if ((::setlogmask(0) & LOG_MASK(priority)) == 0)
        return;
    ::syslog(priority, "[%s] %s", category.toUtf8().constData(), message.toUtf8().constData());
}

} // namespace vostrand
