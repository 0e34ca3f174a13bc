/*
 * Turns arbitrary bytes into well-formed UTF-8 in two forms, one for JSON strings and one for
 * display. Both walk the input with decodeUtf8Scalar(), which moves the index on by at least one
 * byte whatever it finds, so their loops end. They then write each scalar back, escaped, replaced
 * or through appendUtf8().
 */
#include "Platform/TextEscaping.h"

namespace platform {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
} // namespace

// Decodes one scalar at `i`, advancing it; a byte that does not start a valid sequence gives U+FFFD and one byte.
char32_t decodeUtf8Scalar(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The caller must make sure that `i` is below the size; there is no check for the end here.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    char32_t scalar = 0;
    // The smallest scalar that needs this many bytes. It exposes overlong forms: C0 AF decodes to
    // 0x2F, below the 0x80 of a two-byte sequence, and is refused.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off by the end of the text. Only its first byte is consumed, so E2 82 alone
    // gives two replacement characters.
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        // Skipping just the lead byte keeps the text after it: E2 41 42 gives U+FFFD, then "AB".
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        scalar = (scalar << 6) | (next & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return scalar;
}

// Does not check its argument: a surrogate or a value above 0x10FFFF would be written as malformed
// UTF-8. What decodeUtf8Scalar() returns is in range.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string jsonEscaped(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t c = decodeUtf8Scalar(bytes, i);
        switch (c) {
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        default:
            if (c < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                appendUtf8(out, c);
            }
        }
    }
    return out;
}

std::string printableText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t c = decodeUtf8Scalar(bytes, i);
        // Tested on the decoded scalar, not on bytes: 0x80 to 0x9F also occur as following bytes
        // inside ordinary characters. Tabs and line breaks are replaced as well.
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        appendUtf8(out, control ? kReplacement : c);
    }
    return out;
}

} // namespace platform
