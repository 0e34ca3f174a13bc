#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>
#include <typeinfo>

namespace tolvane {

// The pure operations the error-telemetry client runs on an observation before it counts it: the message template
// (addresses, times, identifiers, paths and long numbers replaced), the fingerprint, the frame digest and the daily
// token. Digests are SHA-256 over UTF-8, written as lower-case hex prefixes.
//
// Threads: any; the patterns are compiled once and shared read-only. Nothing here logs or throws.
struct ErrorScrubbing {
    // Messages are scrubbed from their first this-many UTF-16 units: a megabyte of log text must not hold a logging
    // thread in the patterns' back-tracking. Templates are cut to 256 characters anyway.
    static constexpr qsizetype maxScrubbedLength = 4096;
    static constexpr qsizetype maxTemplateCharacters = 256;

    static QString normalizeMessage(const QString& message, const std::optional<QString>& exceptionType);
    // The unqualified name of the error's dynamic C++ type ("tolvane::AuthError" gives "AuthError").
    static QString typeName(const std::exception& error);
    static QString typeName(const std::type_info& type);

    // 16 hex digits of slug|platform|severity|category|template|digest (an absent digest adds nothing).
    static QString fingerprint(const QString& appSlug, const QString& platform, const QString& severity,
                               const QString& category, const QString& messageTemplate,
                               const std::optional<QString>& frameDigest);
    // 12 hex digits over the first three frames without argument lists and return arrows.
    static QString computeFrameDigest(const QStringList& frames);
    // 16 hex digits of installId|date|salt.
    static QString computeDailyToken(const QString& installId, const QString& utcDate);
    // The Gregorian UTC date of `time` as "yyyy-MM-dd" in ASCII digits.
    static QString utcDateString(std::chrono::system_clock::time_point time);

    // User-perceived characters (grapheme clusters).
    static qsizetype characterCount(const QString& text);
    static QString firstCharacters(const QString& text, qsizetype count);
};

} // namespace tolvane
