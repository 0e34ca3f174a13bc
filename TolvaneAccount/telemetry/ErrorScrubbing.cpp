/*
 * Reduces an error observation to values that group alike errors without their variable details.
 * normalizeMessage() cuts the text, runs the replacement table in order, then folds case and white
 * space; its result can serve as the template that fingerprint() hashes, beside the digest
 * computeFrameDigest() makes from stack frames. Text crosses from QString to ICU for the regular
 * expressions and back again for hashing. The state shared between calls is the compiled patterns,
 * made once, and one break iterator per thread. A failing ICU call leads to plainer output instead
 * of an error.
 */
#include "TolvaneAccount/telemetry/ErrorScrubbing.h"

#include <QCryptographicHash>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <cxxabi.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace tolvane {

namespace {

// Fixed for every build: batches of one install on one day must share their token across versions.
constexpr char tokenSalt[] = "vostrand-err-tk1";

// A zero `required` means the matches share no single literal, so the pass runs on any text.
struct Replacement {
    const char16_t* pattern;
    const char16_t* text;
    // A literal every match contains: a text without it skips the pass.
    char16_t required;
};

// Order matters, since a pass sees the output of those before it. With the hex pass ahead of the
// uuid pass, 123e4567-e89b-12d3-a456-426614174000 would lose its first and last groups and no
// longer match as a whole. The path pattern stops at angle brackets, so a placeholder already
// standing inside a path survives. 12345678 goes to the hex pass, while 1234 is too short for it
// and is left to the number pass.
constexpr std::array<Replacement, 7> messageReplacements {{
    {uR"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})", u"<email>", u'@'},
    {uR"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)", u"<ts>", u':'},
    {uR"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})", u"<uuid>", u'-'},
    {uR"(ta_[0-9a-zA-Z-]+)", u"<ta_id>", u'_'},
    {uR"((?:[A-Za-z]:[\\\/]|\\\\|\/)[^\s,;\"'<>]+)", u"<path>", 0},
    {uR"(\b[0-9a-fA-F]{8,}\b)", u"<hex>", 0},
    {uR"(\b\d{4,}\b)", u"<n>", 0},
}};

using PatternPtr = std::unique_ptr<icu::RegexPattern>;

// Null stands for a pattern ICU rejected; replaceAll() accepts it and skips that pass.
PatternPtr compile(const char16_t* pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    PatternPtr compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

const std::array<PatternPtr, 7>& messagePatterns()
{
    // Entry i is compiled from row i of messageReplacements, and normalizeMessage() relies on that
    // pairing, so the array sizes must change together. A function-local static is initialised
    // once even when threads race to it.
    static const auto patterns = [] {
        std::array<PatternPtr, 7> compiled;
        for (std::size_t i = 0; i < messageReplacements.size(); ++i)
            compiled[i] = compile(messageReplacements[i].pattern);
        return compiled;
    }();
    return patterns;
}

const std::array<PatternPtr, 2>& framePatterns()
{
    // The first pattern drops a return arrow and what follows it on the line. The second is
    // greedy: it drops from the first opening to the last closing parenthesis, nested ones
    // included.
    static const auto patterns = std::array<PatternPtr, 2> {compile(uR"(\s*->.+)"), compile(uR"(\(.*\))")};
    return patterns;
}

icu::UnicodeString toIcu(const QString& text)
{
    // Both libraries store UTF-16, so the units are copied without conversion and the result owns
    // its copy.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A pattern that failed to compile or to run leaves the text as it was.
icu::UnicodeString replaceAll(const icu::RegexPattern* pattern, const icu::UnicodeString& input,
                              const icu::UnicodeString& replacement)
{
    if (!pattern)
        return input;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `input` without copying it, so the text must outlive the matcher. ICU
    // gives dollar signs and backslashes in `replacement` a special meaning; the placeholders
    // contain neither.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return input;
    icu::UnicodeString result = matcher->replaceAll(replacement, status);
    return U_SUCCESS(status) ? result : input;
}

icu::UnicodeString lowerCased(icu::UnicodeString text)
{
    return text.toLower(icu::Locale::getRoot());
}

QString lowerCased(const QString& text)
{
    return fromIcu(lowerCased(toIcu(text)));
}

// Runs of white space become one blank; none is left at either end.
QString collapseWhitespace(const QString& text)
{
    QString result;
    result.reserve(text.size());
    bool pendingBlank = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        // A pair is classified by its full code point; a lone surrogate goes through as one unit.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            // The blank is only noted here and written ahead of the next visible character, so "
            // a   b " gives "a b".
            pendingBlank = !result.isEmpty();
        } else {
            if (pendingBlank)
                result.append(QLatin1Char(' '));
            pendingBlank = false;
            result.append(QStringView(text).mid(i, width));
        }
        i += width;
    }
    return result;
}

QString trimBlanksAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString hexPrefix(const QString& text, int hexDigits)
{
    // Two hex digits hold one digest byte, so 16 digits keep 64 bits of the hash and 12 keep 48.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(hexDigits));
}

// A text must not end inside a surrogate pair.
QString headForScrubbing(const QString& message)
{
    if (message.size() <= ErrorScrubbing::maxScrubbedLength)
        return message;
    qsizetype length = ErrorScrubbing::maxScrubbedLength;
    // If unit 4095, the last one kept, opens a pair, the head shrinks to 4095 units.
    if (message.at(length - 1).isHighSurrogate())
        --length;
    return message.left(length);
}

icu::BreakIterator* characterBreaks()
{
    // Break iterators are not thread-safe: one per thread, made on first use.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A failure stays null for the rest of the thread, and characterPrefix() then counts
        // UTF-16 units instead.
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

// The UTF-16 length of the first `count` characters of `text`, and how many characters that is.
std::pair<qsizetype, qsizetype> characterPrefix(const QString& text, qsizetype count)
{
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks)
        return {std::min(text.size(), count), std::min(text.size(), count)};
    const icu::UnicodeString unicode = toIcu(text);
    breaks->setText(unicode);
    qsizetype characters = 0;
    int32_t end = breaks->first();
    while (characters < count) {
        // Each step returns the next boundary. For an e, a combining accent and an x with `count`
        // 1, the first step returns 2 and the result is {2, 1}.
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE)
            break;
        end = next;
        ++characters;
    }
    // The iterator keeps a pointer to `unicode`: detach it before that goes away.
    breaks->setText(icu::UnicodeString());
    return {end, characters};
}

} // namespace

qsizetype ErrorScrubbing::characterCount(const QString& text)
{
    // A character takes at least one unit, so size + 1 is out of reach and the walk runs to the
    // end of the text.
    return characterPrefix(text, text.size() + 1).second;
}

QString ErrorScrubbing::firstCharacters(const QString& text, qsizetype count)
{
    // A text with no more units than `count` has no more characters either, so the iterator isn't
    // needed.
    if (text.size() <= count)
        return text;
    return text.left(characterPrefix(text, count).first);
}

QString ErrorScrubbing::normalizeMessage(const QString& message, const std::optional<QString>& exceptionType)
{
    const QString head = headForScrubbing(message);
    icu::UnicodeString text = toIcu(head);
    const auto& patterns = messagePatterns();
    for (std::size_t i = 0; i < messageReplacements.size(); ++i) {
        const Replacement& replacement = messageReplacements[i];
        if (replacement.required && text.indexOf(static_cast<UChar>(replacement.required)) < 0)
            continue;
        text = replaceAll(patterns[i].get(), text, icu::UnicodeString(replacement.text));
    }
    // Lowering the case must follow the patterns: the timestamp pattern wants a capital T or a
    // blank between date and time, and would miss a lowered one.
    const QString result = collapseWhitespace(fromIcu(lowerCased(text)));
    if (characterCount(result) >= 8)
        return result;
    // A template under 8 characters says little, so the type is added in its own case: "Failed"
    // with AuthError gives "failed AuthError".
    if (exceptionType && !exceptionType->isEmpty())
        return trimBlanksAndTabs(result + QLatin1Char(' ') + *exceptionType);
    // Placeholders aren't blank, so an empty result means the head was empty or all white space.
    if (result.isEmpty())
        return lowerCased(head);
    return result;
}

QString ErrorScrubbing::typeName(const std::exception& error)
{
    return typeName(typeid(error));
}

QString ErrorScrubbing::typeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence the free() below once `full` holds a
    // copy. If demangling fails, the mangled name is used.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString full = QString::fromUtf8(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    // The last "::" outside template arguments starts the unqualified name.
    qsizetype start = 0;
    // Depth keeps separators inside template arguments from counting: "ns::Box<std::string>" gives
    // "Box<std::string>".
    int depth = 0;
    for (qsizetype i = 0; i < full.size(); ++i) {
        const QChar c = full.at(i);
        if (c == QLatin1Char('<'))
            ++depth;
        else if (c == QLatin1Char('>'))
            --depth;
        else if (depth == 0 && c == QLatin1Char(':') && i + 1 < full.size() && full.at(i + 1) == QLatin1Char(':'))
            start = i + 2;
    }
    const QString name = full.mid(start);
    return name.isEmpty() ? QStringLiteral("Error") : name;
}

QString ErrorScrubbing::fingerprint(const QString& appSlug, const QString& platform, const QString& severity,
                                    const QString& category, const QString& messageTemplate,
                                    const std::optional<QString>& frameDigest)
{
    const QChar bar = QLatin1Char('|');
    // Field order and bars are part of the hashed text, so changing either changes every
    // fingerprint. An absent digest and an empty one hash alike.
    const QString text = appSlug + bar + platform + bar + severity + bar + category + bar + messageTemplate + bar
        + frameDigest.value_or(QString());
    return hexPrefix(text, 16);
}

QString ErrorScrubbing::computeFrameDigest(const QStringList& frames)
{
    const auto& patterns = framePatterns();
    QStringList cleaned;
    // "Client::send(int) -> bool" is cleaned to "client::send", so a changed signature keeps the
    // digest. Shorter lists use the frames they have.
    for (const QString& frame : frames.mid(0, 3)) {
        icu::UnicodeString text = toIcu(frame);
        text = replaceAll(patterns[0].get(), text, icu::UnicodeString());
        text = replaceAll(patterns[1].get(), text, icu::UnicodeString());
        cleaned.append(lowerCased(trimBlanksAndTabs(fromIcu(text))));
    }
    return hexPrefix(cleaned.join(QLatin1Char('|')), 12);
}

QString ErrorScrubbing::computeDailyToken(const QString& installId, const QString& utcDate)
{
    // The date is hashed in, so an install's token changes from one day to the next.
    return hexPrefix(installId + QLatin1Char('|') + utcDate + QLatin1Char('|') + QLatin1String(tokenSalt), 16);
}

QString ErrorScrubbing::utcDateString(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    // gmtime_r fills the caller's own struct, so threads don't share a buffer; it fails when the
    // year doesn't fit.
    if (!gmtime_r(&seconds, &parts))
        return QStringLiteral("1970-01-01");
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0, 5 prints as 2024-01-05.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    return QString::fromLatin1(text);
}

} // namespace tolvane
