#pragma once

#include "Vostrand/diagnostics/DiagnosticLogEntry.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string>

namespace vostrand {

// The text form of one record in the log file: "<ts> [<level>] <category>: <msg>\n", UTF-8.
// One record is always one line: inside the three texts a backslash becomes "\\", line feed, carriage return and tab
// become "\n", "\r", "\t", and every other control character (C0, DEL, C1, U+2028, U+2029) becomes "\uXXXX".
// The in-memory ring keeps the original texts; whoever reads the file back calls unescape() or parse().
class DiagnosticLogLine final {
public:
    static std::string format(const DiagnosticLogEntry& entry);

    static QString escape(QStringView text);
    // Reverses escape(); a backslash that starts no known escape is kept as it is.
    static QString unescape(QStringView text);

    // Reads one line (without its line feed) with the reader's pattern "^(\S+)\s+\[(\w+)\]\s+(\w+):\s+(.+)$" and
    // un-escapes the message. Lines that do not match, or whose time does not parse, give none.
    static std::optional<DiagnosticLogEntry> parse(QStringView line);

    DiagnosticLogLine() = delete;
};

} // namespace vostrand
