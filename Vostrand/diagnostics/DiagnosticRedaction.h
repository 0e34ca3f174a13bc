#pragma once

#include <QString>

namespace vostrand {

// Scrubs secrets, addresses and user paths out of a log message before it is stored anywhere.
//
// The cost is linear in the message and bounded: messages are scanned up to maxScannedLength characters (the rest is
// dropped behind a marker), every expression is anchored so that no start position re-reads a run of text, and each
// ICU match carries a time limit as a backstop. A message that cannot be scrubbed completely is replaced as a whole,
// never stored half-scrubbed.
//
// Threads: redact() may be called from any thread; the compiled expressions are built once and shared.
class DiagnosticRedaction final {
public:
    // Applies every rule, in order, each to the whole output of the one before. Empty text is returned as is.
    static QString redact(const QString& text);

    // Every keyword-and-value match of a secret becomes this text.
    static constexpr char16_t keyedSecretTemplate[] = u"<redacted-secret>";
    // Stands for a whole message whose scrubbing ran out of time or failed.
    static constexpr char16_t unscrubbableTemplate[] = u"<redacted: message could not be scrubbed>";
    // Longer messages are cut (at a blank near the end, so no half token survives) and end with truncationMarker
    // followed by the number of characters dropped.
    static constexpr qsizetype maxScannedLength = 64 * 1024;
    static constexpr char16_t truncationMarker[] = u" <truncated, characters dropped: ";

    DiagnosticRedaction() = delete;
};

} // namespace vostrand
