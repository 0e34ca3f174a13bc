/*
 * Pins how level texts become syslog priorities: matching is exact and case-sensitive, "warn"
 * shares the priority of "error", and an unknown or empty text falls back to LOG_INFO.
 */
#include "Vostrand/diagnostics/SystemLogMirror.h"

#include <gtest/gtest.h>

#include <syslog.h>

using vostrand::SystemLogMirror;

TEST(SystemLogMirror, MapsLevelTextsToSyslogPriorities)
{
    const struct {
        const char* level;
        int priority;
    } cases[] = {{"debug", LOG_DEBUG}, {"info", LOG_INFO},  {"warn", LOG_ERR},  {"error", LOG_ERR},
                 {"warning", LOG_INFO}, {"Error", LOG_INFO}, {"", LOG_INFO}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemLogMirror::priorityFor(QString::fromUtf8(c.level)), c.priority) << c.level;
}
