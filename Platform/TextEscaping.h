#pragma once

#include <string>
#include <string_view>

namespace platform {

// File names and other outside text are bytes: these turn them into text that is safe where it goes.

// Decodes one Unicode scalar at `i` and advances past it; a byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included) gives U+FFFD and advances one byte.
char32_t decodeUtf8Scalar(std::string_view bytes, std::size_t& i);
void appendUtf8(std::string& out, char32_t scalar);

// A JSON string body (without the quotes): tab, line feed, carriage return, quote and backslash by name, other
// controls below U+0020 as \u00xx, and bytes that are not valid UTF-8 as U+FFFD.
std::string jsonEscaped(std::string_view bytes);

// The bytes as printable UTF-8 for a terminal or a text report: invalid bytes and control characters (C0, DEL, C1)
// become U+FFFD, so the text can neither break a line nor send a control sequence.
std::string printableText(std::string_view bytes);

} // namespace platform
