#pragma once

#include <QString>

namespace vostrand {

// Scrubs secrets, addresses and user paths out of a log message before it is stored anywhere. The expressions are
// ICU regular expressions, compiled once on first use and shared by every thread.
class DiagnosticRedaction final {
public:
    // Applies every expression, in order, each to the whole output of the one before. Empty text is returned as is.
    static QString redact(const QString& text);

    // Every keyword-and-value match of a secret becomes this text.
    static constexpr char16_t keyedSecretTemplate[] = u"<redacted-secret>";

    DiagnosticRedaction() = delete;
};

} // namespace vostrand
