#include "Vostrand/diagnostics/DiagnosticRedaction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vostrand {

namespace {

// Keyed secrets ("password: x", "app_session_token=x", {"access_token":"x"}, "Authorization: Splunk x") are found
// by a scanner rather than an expression: a key is a whole run of key characters, read once from its first
// character, and it names a secret when a keyword sits in it followed only by compound-key parts ("_id", "Expiry").
// Every character is looked at a bounded number of times, so hostile text ("a-a-a-…") costs linear time.

// Lower case; matched case-insensitively anywhere in a key, so "clientSecret", "x-api-key" and "oauth_signature" count.
constexpr std::array<std::u16string_view, 22> secretKeywords{
    u"bearer",      u"authorization", u"authorisation", u"token",      u"cookie",       u"secret",
    u"password",    u"passwd",        u"passphrase",    u"apikey",     u"api_key",      u"api-key",
    u"privatekey",  u"private_key",   u"private-key",   u"oauth",      u"signature",    u"refresh_token",
    u"access_token", u"set-cookie",   u"tas",           u"code",
};

// Scheme words whose credential follows after a blank ("token: Bearer x"). After an authorization key any word
// counts as a scheme ("Authorization: Splunk x").
constexpr std::array<std::u16string_view, 8> schemeWords{u"bearer", u"basic",  u"digest", u"dpop",
                                                         u"negotiate", u"ntlm", u"token", u"mac"};

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isWordChar(char16_t c)
{
    return isAsciiAlnum(c) || c == u'_';
}

bool isKeyChar(char16_t c)
{
    return isWordChar(c) || c == u'.' || c == u'-';
}

bool isKeySeparator(char16_t c)
{
    return c == u'_' || c == u'.' || c == u'-';
}

char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool isBlank(const QString& text, qsizetype at)
{
    return at < text.size() && text.at(at).isSpace();
}

bool matchesAt(const QString& text, qsizetype at, qsizetype end, std::u16string_view word)
{
    if (end - at < static_cast<qsizetype>(word.size()))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (asciiLower(text.at(at + static_cast<qsizetype>(i)).unicode()) != word[i])
            return false;
    }
    return true;
}

struct KeyMatch {
    bool authorization = false;
};

// Whether key [begin, end) names a secret: a keyword followed by nothing, or by parts that start with a separator
// and a letter or digit, or with a capital ("token_expiry", "apiKeyId"); a separator never ends the key or doubles.
std::optional<KeyMatch> secretKey(const QString& text, qsizetype begin, qsizetype end)
{
    qsizetype lastBadSeparator = begin - 1;
    for (qsizetype at = begin; at < end; ++at) {
        if (isKeySeparator(text.at(at).unicode()) && (at + 1 == end || isKeySeparator(text.at(at + 1).unicode())))
            lastBadSeparator = at;
    }
    const auto partsFollow = [&](qsizetype at) {
        if (at == end)
            return true;
        const char16_t c = text.at(at).unicode();
        const bool partStart = (c >= u'A' && c <= u'Z')
            || (isKeySeparator(c) && at + 1 < end && isAsciiAlnum(text.at(at + 1).unicode()));
        return partStart && at > lastBadSeparator;
    };
    for (qsizetype at = begin; at < end; ++at) {
        for (std::u16string_view keyword : secretKeywords) {
            if (matchesAt(text, at, end, keyword) && partsFollow(at + static_cast<qsizetype>(keyword.size())))
                return KeyMatch{keyword == u"authorization" || keyword == u"authorisation"};
        }
    }
    return std::nullopt;
}

// The position after ":", "=" or ":=" with the blanks around it (and a closing quote of the key before it), if the
// key at `at` is followed by one.
std::optional<qsizetype> afterSeparator(const QString& text, qsizetype at)
{
    if (at < text.size() && (text.at(at) == u'"' || text.at(at) == u'\''))
        ++at;
    while (isBlank(text, at))
        ++at;
    if (at + 1 < text.size() && text.at(at) == u':' && text.at(at + 1) == u'=')
        at += 2;
    else if (at < text.size() && (text.at(at) == u':' || text.at(at) == u'='))
        ++at;
    else
        return std::nullopt;
    while (isBlank(text, at))
        ++at;
    return at;
}

qsizetype wordEnd(const QString& text, qsizetype at)
{
    while (at < text.size() && !text.at(at).isSpace())
        ++at;
    return at;
}

bool isSchemeWord(const QString& text, qsizetype begin, qsizetype end)
{
    if (begin == end || !isAsciiAlnum(text.at(begin).unicode()) || text.at(begin).isDigit())
        return false;
    for (qsizetype at = begin; at < end; ++at) {
        if (!isKeyChar(text.at(at).unicode()))
            return false;
    }
    return true;
}

bool isKnownScheme(const QString& text, qsizetype begin, qsizetype end)
{
    for (std::u16string_view scheme : schemeWords) {
        if (end - begin == static_cast<qsizetype>(scheme.size()) && matchesAt(text, begin, end, scheme))
            return true;
    }
    return false;
}

// Where the value starting at `at` ends: a quoted text up to its closing quote (to the end when it has none), or a
// run of non-blanks with an optional scheme word before it, continued while it ends in "," or ";" ("a=1; b=2").
qsizetype valueEnd(const QString& text, qsizetype at, bool afterAuthorizationKey)
{
    const QChar first = text.at(at);
    if (first == u'"' || first == u'\'') {
        for (qsizetype end = at + 1; end < text.size(); ++end) {
            if (text.at(end) == u'\\')
                ++end;
            else if (text.at(end) == first)
                return end + 1;
        }
        return text.size();
    }
    qsizetype end = wordEnd(text, at);
    if ((afterAuthorizationKey || isKnownScheme(text, at, end)) && isSchemeWord(text, at, end)) {
        qsizetype next = end;
        while (isBlank(text, next))
            ++next;
        if (next < text.size() && next > end)
            end = wordEnd(text, next);
    }
    while (end > at && (text.at(end - 1) == u',' || text.at(end - 1) == u';')) {
        qsizetype next = end;
        while (isBlank(text, next))
            ++next;
        if (next == end || next == text.size())
            break;
        end = wordEnd(text, next);
    }
    return end;
}

QString redactKeyedSecrets(const QString& text)
{
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!isKeyChar(text.at(at).unicode())) {
            ++at;
            continue;
        }
        const qsizetype runStart = at;
        while (at < text.size() && isKeyChar(text.at(at).unicode()))
            ++at;
        // Leading dashes and dots stay: "--password=x" keeps its "--".
        qsizetype keyStart = runStart;
        while (keyStart < at && !isWordChar(text.at(keyStart).unicode()))
            ++keyStart;
        if (keyStart == at)
            continue;
        const std::optional<KeyMatch> key = secretKey(text, keyStart, at);
        if (!key)
            continue;
        const std::optional<qsizetype> value = afterSeparator(text, at);
        if (!value || *value >= text.size())
            continue;
        const qsizetype end = valueEnd(text, *value, key->authorization);
        if (out.isEmpty())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, keyStart - copied));
        out.append(QStringView(DiagnosticRedaction::keyedSecretTemplate));
        copied = end;
        at = end;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

struct Rule {
    const char16_t* pattern;
    const char16_t* replacement;
};

// Every expression starts only where its run of characters starts (a look-behind of one character) and takes that
// run possessively, so no start position re-reads text another one has read. "@ROOTS@" stands for userRoots.
constexpr std::array<Rule, 9> rules{{
    // A file: URL's path goes as a bare path does, before any rule below can take a piece of it (a long name for
    // base 64, a name with "@" for an address); an apostrophe inside a name stays in it (a URL leaves it unencoded),
    // one before a blank or the end closes a quoted URL. After "file://" it starts behind a slash, which the path rule
    // refuses. Its names may be percent-encoded or not; the scheme stays, the host goes with the path.
    {uR"RX((?<![\w+.\-])((?i:file)):(?://[^/\s:"'?#]*+)?/@ROOTS@(?:/(?:[^\s:"']|'(?=[^\s:"']))*+)?)RX",
     u"$1://<redacted-path>"},
    {uR"RX((?i)\bBearer\s+[A-Za-z0-9._~+/\-]+=*)RX", u"Bearer <redacted>"},
    {uR"RX((?i)\b(Basic|DPoP)\s+[A-Za-z0-9._~+/\-]+=*)RX", u"$1 <redacted>"},
    {uR"RX((?<![A-Za-z0-9_-])[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+)RX", u"<redacted-token>"},
    {uR"RX((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})RX", u"<redacted-email>"},
    {uR"RX(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d{1,5})?\b)RX", u"<redacted-ip>"},
    // An address starts after a non-word character or after one label and a single colon ("ip:2001:db8::1"); a
    // position after "::" or inside a word never starts one, so C++ scope names (std::runtime_error) stay readable.
    {uR"RX((?:(?<![\w:])|(?<=:)(?<=(?:^|[^\w:])\w{1,16}:))(?:(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}|::(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4}|(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4}?::|::1\b)(?![\w:]))RX",
     u"<redacted-ip>"},
    // A whole run of base-64 characters, from its first character to its padding.
    {uR"RX((?<![A-Za-z0-9+/_\-])[A-Za-z0-9+/_\-]{24,}+={0,2}(?![A-Za-z0-9+/_\-]))RX", u"<redacted>"},
    {uR"RX((?<![\w./])/@ROOTS@(?:/[^\s:"']*+)?)RX", u"<redacted-path>"},
}};

// The top-level folders under which a path names the user or their files.
constexpr char16_t userRoots[] =
    u"(?:Users|home|root|var|tmp|private|Volumes|Applications|Library|System|etc|opt|usr|media|mnt|run/media|srv)";

// The backstop for one match operation, in ICU's match-engine steps (roughly milliseconds).
constexpr int32_t matchStepLimit = 200;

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
            icu::UnicodeString text(rule.pattern);
            text.findAndReplace(icu::UnicodeString(u"@ROOTS@"), icu::UnicodeString(userRoots));
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(text, 0, parseError, status));
            // The patterns are fixed texts: a failure here is a programming error.
            Q_ASSERT_X(U_SUCCESS(status), "DiagnosticRedaction", "pattern does not compile");
            out.push_back({U_SUCCESS(status) ? std::move(pattern) : nullptr, icu::UnicodeString(rule.replacement)});
        }
        return out;
    }();
    return compiled;
}

// The message cut to maxScannedLength, at the last blank of its final KiB when there is one, so that no head of a
// token too short to be recognised is kept.
qsizetype scannedLength(const QString& text)
{
    if (text.size() <= DiagnosticRedaction::maxScannedLength)
        return text.size();
    qsizetype cut = DiagnosticRedaction::maxScannedLength;
    for (qsizetype at = cut; at > cut - 1024; --at) {
        if (text.at(at).isSpace())
            return at;
    }
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}

} // namespace

QString DiagnosticRedaction::redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    const qsizetype kept = scannedLength(text);
    const QString keyed = redactKeyedSecrets(kept == text.size() ? text : text.left(kept));

    icu::UnicodeString current(reinterpret_cast<const UChar*>(keyed.utf16()), static_cast<int32_t>(keyed.size()));
    for (const CompiledRule& rule : compiledRules()) {
        UErrorCode status = U_ZERO_ERROR;
        if (!rule.pattern)
            return QString::fromUtf16(unscrubbableTemplate);
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(current, status));
        if (U_SUCCESS(status))
            matcher->setTimeLimit(matchStepLimit, status);
        icu::UnicodeString next = U_SUCCESS(status) ? matcher->replaceAll(rule.replacement, status) : icu::UnicodeString();
        matcher.reset();
        // A time-out or any other failure must not let the unscrubbed text through.
        if (U_FAILURE(status))
            return QString::fromUtf16(unscrubbableTemplate);
        current = std::move(next);
    }
    QString result(reinterpret_cast<const QChar*>(current.getBuffer()), current.length());
    if (kept < text.size())
        result += QString::fromUtf16(truncationMarker) + QString::number(text.size() - kept) + QLatin1Char('>');
    return result;
}

} // namespace vostrand
