#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace vostrand {

// One record of the diagnostics log. `msg` is already redacted; `level` is the caller's text, also when unknown.
struct DiagnosticLogEntry {
    std::chrono::system_clock::time_point ts;
    QString level;
    QString category;
    QString msg;

    bool operator==(const DiagnosticLogEntry&) const = default;

    // A JSON object with the keys in the order "ts", "level", "category", "msg"; "ts" in the log's ISO 8601 form.
    QByteArray toJson() const;
    static std::optional<DiagnosticLogEntry> fromJson(const QByteArray& json);
};

} // namespace vostrand
