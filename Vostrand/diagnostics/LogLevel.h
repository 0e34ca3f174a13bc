#pragma once

#include <QString>
#include <QStringView>

namespace vostrand {

// The diagnostics log's threshold levels, ranked 0 to 3.
enum class LogLevel { debug = 0, info = 1, warn = 2, error = 3 };

// Exact, case-sensitive: "debug", "warn" and "error" rank as themselves; every other text ranks as info.
inline LogLevel logLevelFromText(QStringView text)
{
    if (text == u"debug")
        return LogLevel::debug;
    if (text == u"warn")
        return LogLevel::warn;
    if (text == u"error")
        return LogLevel::error;
    return LogLevel::info;
}

inline QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QStringLiteral("debug");
    case LogLevel::info:
        return QStringLiteral("info");
    case LogLevel::warn:
        return QStringLiteral("warn");
    case LogLevel::error:
        return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

} // namespace vostrand
