#include "Vostrand/diagnostics/DiagnosticRedaction.h"

#include "Platform/HomeFolder.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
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

// The top-level folders under which a path names the user or their files. "run/user" holds every user's runtime
// folder, where gvfs mounts network shares and the document portal shows files, both under the files' own names.
constexpr std::array<std::u16string_view, 18> topFolders{
    u"Users", u"home", u"root",  u"var", u"tmp",   u"private", u"Volumes",   u"Applications", u"Library",
    u"System", u"etc", u"opt",   u"usr", u"media", u"mnt",     u"run/media", u"run/user",     u"srv",
};

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

// A folder or login name ends before anything but a name character or "-", and a dot ends it only when no name
// character follows ("/home." ends a sentence, "/home.old" is another folder). @END@ below says the same.
bool endsNameAt(QStringView text, qsizetype at)
{
    if (at >= text.size())
        return true;
    const QChar c = text.at(at);
    if (isNameChar(c) || c == u'-')
        return false;
    return !(c == u'.' && at + 1 < text.size() && isNameChar(text.at(at + 1)));
}

bool startsWithName(QStringView text, qsizetype at, QStringView name, Qt::CaseSensitivity cs)
{
    return !name.isEmpty() && at < text.size() && text.mid(at).startsWith(name, cs)
        && endsNameAt(text, at + name.size());
}

struct Places {
    QStringList homeFolders; // longest first, no trailing slash
    QString loginName;

    // Whether a path (not a URL) names the user or their files: it starts with a top-level folder, the home folder,
    // "~" or "~login", or it holds the login name as a component or a share name.
    bool personal(QStringView path) const
    {
        if (path.startsWith(u'~')) {
            return path.size() == 1 || path.at(1) == u'/'
                || startsWithName(path, 1, loginName, Qt::CaseInsensitive);
        }
        if (!path.startsWith(u'/'))
            return false;
        for (std::u16string_view folder : topFolders) {
            if (startsWithName(path, 1, QStringView(folder.data(), qsizetype(folder.size())), Qt::CaseSensitive))
                return true;
        }
        for (const QString& home : homeFolders) {
            if (startsWithName(path, 0, home, Qt::CaseSensitive))
                return true;
        }
        if (loginName.isEmpty())
            return false;
        for (qsizetype at = 0; at < path.size(); ++at) {
            const QChar c = path.at(at);
            const bool nameFollows =
                c == u'/' || (c == u'=' && at >= 5 && path.mid(at - 5, 5).compare(u"share", Qt::CaseInsensitive) == 0);
            if (nameFollows && startsWithName(path, at + 1, loginName, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
};

// Quoted paths ('…', "…", “…”, ‘…’) are taken up to their closing mark, blanks and colons included, because a name
// may hold both ("Private Letters", "Meeting: Bob"). A scanner finds the marks: an apostrophe inside a word
// ("Bob's") closes nothing, a closing mark ends only its own kind of quote, and a quote ends at the end of a line.
// Each scan stops at the next mark that could open a quote of its kind, so no character is read by two scans of one
// kind and hostile text ("'file:x 'file:x …") costs linear time.
struct QuoteMarks {
    char16_t open;
    char16_t close;
    bool apostrophe; // the closing mark also stands inside words, where it closes nothing
};

constexpr std::array<QuoteMarks, 4> quoteMarks{{
    {u'\'', u'\'', true},
    {u'"', u'"', false},
    {u'\u201C', u'\u201D', false},
    {u'\u2018', u'\u2019', true},
}};

bool insideWord(const QString& text, qsizetype at)
{
    return at > 0 && at + 1 < text.size() && isNameChar(text.at(at - 1)) && isNameChar(text.at(at + 1));
}

const QuoteMarks* quoteOpenedAt(const QString& text, qsizetype at)
{
    const char16_t c = text.at(at).unicode();
    for (const QuoteMarks& marks : quoteMarks) {
        if (c != marks.open)
            continue;
        if (marks.apostrophe && insideWord(text, at))
            return nullptr;
        // An escaped double quote ("\"") sits inside a quoted text; it opens nothing.
        if (c == u'"' && at > 0 && text.at(at - 1) == u'\\')
            return nullptr;
        return &marks;
    }
    return nullptr;
}

std::optional<qsizetype> closingMark(const QString& text, const QuoteMarks& marks, qsizetype from)
{
    for (qsizetype at = from; at < text.size(); ++at) {
        const char16_t c = text.at(at).unicode();
        if (c == u'\n' || c == u'\r')
            return std::nullopt;
        if (marks.open == u'"' && c == u'\\') {
            ++at;
        } else if (c == marks.close) {
            if (marks.apostrophe && insideWord(text, at))
                continue;
            // Before a name character an apostrophe opens the next quote: this one has no end.
            if (marks.apostrophe && at + 1 < text.size() && isNameChar(text.at(at + 1)))
                return std::nullopt;
            return at;
        } else if (c == marks.open) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// What of a quoted personal path stays: nothing for a bare path, the scheme for a file: URL; nullopt when the text
// is no personal path.
std::optional<QStringView> keptFrontOfPersonalPath(QStringView quoted, const Places& places)
{
    if (quoted.size() > 5 && quoted.left(5).compare(u"file:", Qt::CaseInsensitive) == 0) {
        QStringView path = quoted.mid(5);
        if (path.startsWith(u"//")) {
            const qsizetype slash = path.indexOf(u'/', 2);
            if (slash < 0)
                return std::nullopt;
            path = path.mid(slash);
        }
        if (!path.startsWith(u'/') || !places.personal(path))
            return std::nullopt;
        return quoted.left(4);
    }
    if (!places.personal(quoted))
        return std::nullopt;
    return QStringView();
}

QString redactQuotedPaths(const QString& text, const Places& places)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        const QuoteMarks* marks = quoteOpenedAt(text, at);
        if (!marks)
            continue;
        const qsizetype from = at + 1;
        const char16_t first = text.at(from).unicode();
        if (first != u'/' && first != u'~' && first != u'f' && first != u'F')
            continue;
        const std::optional<qsizetype> close = closingMark(text, *marks, from);
        if (!close)
            continue;
        const std::optional<QStringView> kept = keptFrontOfPersonalPath(QStringView(text).mid(from, *close - from), places);
        if (!kept)
            continue;
        if (out.isEmpty())
            out.reserve(text.size());
        out.append(QStringView(text).mid(copied, from - copied));
        if (!kept->isEmpty())
            out.append(*kept).append(QStringView(u"://"));
        out.append(QStringView(u"<redacted-path>"));
        copied = *close;
        at = *close;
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
// run possessively, so no start position re-reads text another one has read. Placeholders: "@ROOTS@" the top-level
// folders, "@END@" the end of a folder or login name (as endsNameAt), "@RUN@" the rest of a path after a slash (up to
// a blank, a quote or a colon, where a colon or an apostrophe followed by more of the path stays in it: a gvfs mount
// "smb-share:server=nas,share=ann", a name "Meeting:%20Bob" or "Bob's"; a bracket pair inside a name stays in it,
// "Report(2).pdf", and so does a closing bracket followed by more of the path, but closing brackets and the
// punctuation after them that end the path are the message's: "(log: /home/ann/x.log)."), "@HOMES@" the user's home
// folders and "@LOGIN@" their login name (each an expression that never matches when there is none).
constexpr std::array<Rule, 10> rules{{
    // A file: URL's path goes as a bare path does, before any rule below can take a piece of it (a long name for
    // base 64, a name with "@" for an address). After "file://" it starts behind a slash, which the path rule
    // refuses. Its names may be percent-encoded or not; the scheme stays, the host goes with the path.
    {uR"RX((?<![\w+.\-])((?i:file)):(?://[^/\s:"'?#]*+)?/@ROOTS@@END@(?:/@RUN@)?)RX", u"$1://<redacted-path>"},
    // The user's own places, before the base-64 rule can take a piece of them: the home folder wherever it appears,
    // the runtime folder, "~" and "~login", and the login name as a component or share name, each with the path after
    // it. The folders before a login name stay ("/homes/<redacted-path>"): they are the machine's, not the user's.
    // Every branch starts with a character it takes (look-behinds come after it), which lets ICU skip to the places
    // where one may start instead of trying each branch at every position.
    {uR"RX((?:@HOMES@@END@|/(?<![\w./]/)run/user@END@|~(?<![\w.~\-]~)(?:@LOGIN@@END@|(?=/))|(/|(?i:share)=)@LOGIN@@END@)(?:/@RUN@)?)RX",
     u"$1<redacted-path>"},
    {uR"RX((?i)\bBearer\s+[A-Za-z0-9._~+/\-]+=*)RX", u"Bearer <redacted>"},
    {uR"RX((?i)\b(Basic|DPoP)\s+[A-Za-z0-9._~+/\-]+=*)RX", u"$1 <redacted>"},
    {uR"RX((?<![A-Za-z0-9_-])[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+)RX", u"<redacted-token>"},
    {uR"RX((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]++@[A-Za-z0-9.-]+\.[A-Za-z]{2,})RX", u"<redacted-email>"},
    {uR"RX(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d{1,5})?\b)RX", u"<redacted-ip>"},
    // An address starts after a non-word character or after one label and a single colon ("ip:2001:db8::1"); a
    // position after "::" or inside a word never starts one, so C++ scope names (std::runtime_error) stay readable.
    {uR"RX((?:(?<![\w:])|(?<=:)(?<=(?:^|[^\w:])\w{1,16}:))(?:(?:[0-9a-fA-F]{0,4}:){2,7}[0-9a-fA-F]{0,4}|::(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4}|(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4}?::|::1\b)(?![\w:]))RX",
     u"<redacted-ip>"},
    // A whole run of base-64 characters, from its first character to its padding. It runs before the path rule below
    // and so takes a long run of a bare path's names first ("/Users/someone/Documents" becomes "<redacted>").
    {uR"RX((?<![A-Za-z0-9+/_\-])[A-Za-z0-9+/_\-]{24,}+={0,2}(?![A-Za-z0-9+/_\-]))RX", u"<redacted>"},
    {uR"RX((?<![\w./])/@ROOTS@@END@(?:/@RUN@)?)RX", u"<redacted-path>"},
}};

constexpr char16_t nameEnd[] = uR"RX((?![\w\-]|\.\w))RX";
// Runs of anything but a blank, a colon, a quote or a bracket;
constexpr char16_t pathRun[] = uR"RX((?:[^\s:"'“”‘’\(\)\[\]\{\}]++)RX"
    // A bracket pair in a name, or an opening bracket alone.
    uR"RX(|\([^\s:"'“”‘’\(\)\[\]\{\}]*+\)|\[[^\s:"'“”‘’\(\)\[\]\{\}]*+\]|\{[^\s:"'“”‘’\(\)\[\]\{\}]*+\}|[\(\[\{])RX"
    // Closing brackets, with the punctuation after them, when more of the path follows.
    uR"RX(|[\)\]\}][\)\]\}.,;!?]*+(?=[^\s:"'“”‘’\)\]\}.,;!?]))RX"
    uR"RX(|[:'’](?=[^\s:"'“”‘’]))*+)RX";
// An empty set: unlike "(?!)" it leaves ICU its quick scan for where a match may start.
constexpr char16_t neverMatches[] = uR"RX([^\s\S])RX";

// A literal for an expression: every ASCII character but a letter or digit escaped (a home folder may hold "." or
// "+", a login name "$"); other characters are never operators.
QString literalPattern(QStringView text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (c.unicode() < 0x80 && !isAsciiAlnum(c.unicode()))
            out += u'\\';
        out += c;
    }
    return out;
}

QString rootsPattern()
{
    QStringList names;
    for (std::u16string_view folder : topFolders)
        names << QString::fromUtf16(folder.data(), qsizetype(folder.size()));
    return QStringLiteral("(?:") + names.join(u'|') + u')';
}

QString homesPattern(const QStringList& homes)
{
    if (homes.isEmpty())
        return QString::fromUtf16(neverMatches);
    QStringList literals;
    for (const QString& home : homes)
        literals << literalPattern(home);
    return QStringLiteral("(?:") + literals.join(u'|') + u')';
}

QString loginPattern(const QString& login)
{
    return login.isEmpty() ? QString::fromUtf16(neverMatches) : QStringLiteral("(?i:") + literalPattern(login) + u')';
}

// The forms of a folder that can stand in a message: without trailing slashes, longest first so that a home inside
// another (/home/ann and /home/ann/work) is taken whole; "/" or nothing is no home at all.
QStringList usableHomeFolders(const QStringList& homes)
{
    QStringList out;
    for (QString home : homes) {
        while (home.endsWith(u'/'))
            home.chop(1);
        if (home.startsWith(u'/') && !out.contains(home))
            out << home;
    }
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return out;
}

// The backstop for one match operation, in ICU's match-engine steps (roughly milliseconds).
constexpr int32_t matchStepLimit = 200;

struct CompiledRule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

CompiledRule compile(const Rule& rule, const Places& places)
{
    QString text = QString::fromUtf16(rule.pattern);
    text.replace(QStringLiteral("@ROOTS@"), rootsPattern())
        .replace(QStringLiteral("@END@"), QString::fromUtf16(nameEnd))
        .replace(QStringLiteral("@RUN@"), QString::fromUtf16(pathRun))
        .replace(QStringLiteral("@HOMES@"), homesPattern(places.homeFolders))
        .replace(QStringLiteral("@LOGIN@"), loginPattern(places.loginName));
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size())), 0, parseError, status));
    // The patterns are fixed texts and the names in them are escaped: a failure here is a programming error, and the
    // missing rule makes every message unscrubbable rather than let one through.
    Q_ASSERT_X(U_SUCCESS(status), "DiagnosticRedaction", "pattern does not compile");
    return {U_SUCCESS(status) ? std::move(pattern) : nullptr, icu::UnicodeString(rule.replacement)};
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

struct DiagnosticRedaction::Rules::Compiled {
    Places places;
    std::vector<CompiledRule> rules;
};

DiagnosticRedaction::Rules::Rules(const User& user)
{
    auto compiled = std::make_unique<Compiled>();
    compiled->places = Places{usableHomeFolders(user.homeFolders), user.loginName};
    compiled->rules.reserve(rules.size());
    for (const Rule& rule : rules)
        compiled->rules.push_back(compile(rule, compiled->places));
    m_compiled = std::move(compiled);
}

DiagnosticRedaction::Rules::~Rules() = default;

QString DiagnosticRedaction::Rules::redact(const QString& text) const
{
    if (text.isEmpty())
        return text;
    const qsizetype kept = scannedLength(text);
    const QString keyed = redactKeyedSecrets(kept == text.size() ? text : text.left(kept));
    const QString quoted = redactQuotedPaths(keyed, m_compiled->places);

    icu::UnicodeString current(reinterpret_cast<const UChar*>(quoted.utf16()), static_cast<int32_t>(quoted.size()));
    for (const CompiledRule& rule : m_compiled->rules) {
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

DiagnosticRedaction::User DiagnosticRedaction::processUser()
{
    const std::string login = platform::loginName();
    User user;
    user.loginName = QString::fromStdString(login);
    user.homeFolders << QString::fromStdString(platform::homeFolder());
    if (!login.empty())
        user.homeFolders << QString::fromStdString(platform::homeFolderOf(login));
    user.homeFolders.removeAll(QString());
    user.homeFolders.removeDuplicates();
    return user;
}

QString DiagnosticRedaction::redact(const QString& text)
{
    if (text.isEmpty())
        return text;
    // Never destroyed: a thread may still log while the process's statics are torn down.
    static const Rules* const processRules = new Rules(processUser());
    return processRules->redact(text);
}

} // namespace vostrand
