#pragma once

#include "TolvaneAccount/session/TolvaneConfig.h"

namespace tolvane {

// The library never logs by itself: each event goes to the configuration's logger, if any. A logger that throws
// cannot fail the operation that reports.
inline void emitLog(const TolvaneConfig::Logger& logger, TolvaneLogLevel level, const QString& event,
                    const QMap<QString, QString>& fields = {}) noexcept
{
    if (!logger)
        return;
    try {
        logger(level, event, fields);
    } catch (...) {
    }
}

} // namespace tolvane
