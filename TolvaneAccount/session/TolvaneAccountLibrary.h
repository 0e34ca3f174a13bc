#pragma once

#include <QString>

namespace tolvane {

// The account library's own version, as it reports itself to the identity service.
class TolvaneAccountLibrary final {
public:
    static inline const QString libVersion = QStringLiteral("0.9.2");

    // "TolvaneAccount/0.9.2 (" + host + ")"
    static QString versionLine(const QString& host)
    {
        return QStringLiteral("TolvaneAccount/") + libVersion + QStringLiteral(" (") + host + QLatin1Char(')');
    }

    TolvaneAccountLibrary() = delete;
};

} // namespace tolvane
