#include "Vostrand/core/DiagnosticRedaction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <vector>

namespace vostrand {

namespace {

struct Rule {
    const char16_t* pattern;
    const char16_t* replacement;
};

// Why these differ from a plain keyword scan: a value after an auth scheme word ("Authorization: Bearer x") is taken
// with the scheme, quoted JSON keys and values and compound keys (app_session_token, apiKey, x-auth-token) count,
// and base64 alphabets include "+", "/" and the "=" padding so no tail of a credential survives.
constexpr std::array<Rule, 9> rules{{
    // Keyword (possibly inside a compound key), optional closing quote, ":" or "=", then the value.
    {uR"RX((?i)\b[A-Za-z0-9_.\-]*?(?:bearer|authorization|token|cookie|secret|password|passwd|passphrase|apikey|api_key|api-key|private_key|private-key|refresh_token|access_token|set-cookie|tas|code)(?:[_.\-][A-Za-z0-9]+|(?-i:[A-Z][A-Za-z0-9]*))*\b["']?\s*[:=]\s*(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|(?:(?:bearer|basic|digest|dpop|negotiate|ntlm|token|mac)\s+)?\S+(?:(?<=[,;])\s+\S+)*))RX",
     DiagnosticRedaction::keyedSecretTemplate},
    {uR"RX((?i)\bBearer\s+[A-Za-z0-9._~+/\-]+=*)RX", u"Bearer <redacted>"},
    {uR"RX((?i)\b(Basic|DPoP)\s+[A-Za-z0-9._~+/\-]+=*)RX", u"$1 <redacted>"},
    {uR"RX(\b[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b)RX", u"<redacted-token>"},
    {uR"RX([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})RX", u"<redacted-email>"},
    {uR"RX(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d{1,5})?\b)RX", u"<redacted-ip>"},
    // Not inside a word, so C++ scope names (std::runtime_error) in crash records stay readable.
    {uR"RX((?<![\w:])(?:(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}|::(?:[0-9a-fA-F]{1,4}:)*[0-9a-fA-F]{1,4}|(?:[0-9a-fA-F]{1,4}:)*[0-9a-fA-F]{1,4}?::|::1\b)(?![\w:]))RX",
     u"<redacted-ip>"},
    // A whole run of base-64 characters, from its first character to its padding.
    {uR"RX((?<![A-Za-z0-9+/_\-])[A-Za-z0-9+/_\-]{24,}={0,2}(?![A-Za-z0-9+/_\-]))RX", u"<redacted>"},
    {uR"RX((?<![\w./])/(?:Users|home|root|var|tmp|private|Volumes|Applications|Library|System|etc|opt|usr|media|mnt|run/media|srv)(?:/[^\s:"']*)?)RX",
     u"<redacted-path>"},
}};

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

const std::vector<CompiledRule>& compiledRules()
{
    static const std::vector<CompiledRule> compiled = [] {
        std::vector<CompiledRule> out;
        out.reserve(rules.size());
        for (const Rule& rule : rules) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError{};
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(icu::UnicodeString(rule.pattern), 0, parseError, status));
            // The patterns are fixed texts: a failure here is a programming error.
            Q_ASSERT_X(U_SUCCESS(status), "DiagnosticRedaction", "pattern does not compile");
            if (U_SUCCESS(status))
                out.push_back({std::move(pattern), icu::UnicodeString(rule.replacement)});
        }
        return out;
    }();
    return compiled;
}

} // namespace

QString DiagnosticRedaction::redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    icu::UnicodeString current(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    for (const CompiledRule& rule : compiledRules()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
        if (U_FAILURE(status))
            continue;
        icu::UnicodeString next = matcher->replaceAll(rule.replacement, status);
        matcher.reset();
        if (U_SUCCESS(status))
            current = std::move(next);
    }
    return QString(reinterpret_cast<const QChar*>(current.getBuffer()), current.length());
}

} // namespace vostrand
