#pragma once
// Text encodings and Unicode case handling. Text is UTF-8 in std::string; byte strings
// of other encodings are kept apart by the caller. Windows-1252 stands for the ANSI
// code page.
#include <string>
#include <string_view>

enum class Utf8Kind { Ascii, Utf8, IllFormed };

// Classifies bytes: pure ASCII, well-formed UTF-8 with at least one non-ASCII byte
// (encoded surrogates after 0xED allowed), or ill-formed.
Utf8Kind utf8Check(std::string_view bytes);

// Windows-1252 bytes to UTF-8 text (through iconv/ICU, not a hand table). Bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 etc.
std::string cp1252ToUtf8(std::string_view bytes);
// UTF-8 text to Windows-1252 bytes. ok (when given) tells whether every character
// could be represented; characters that cannot become "?".
std::string utf8ToCp1252(std::string_view text, bool* ok = nullptr);

// Reads bytes as UTF-8 when they are valid UTF-8 (or ASCII), else as Windows-1252.
std::string bytesToText(std::string_view bytes);

// Unicode case handling (locale-independent full mappings from ICU).
std::string foldCase(std::string_view text);   // case folding for comparisons
std::string lowerCase(std::string_view text);
std::string upperCase(std::string_view text);
// Equal ignoring case.
bool sameText(std::string_view a, std::string_view b);
// Three-way compare ignoring case (for sorting).
int compareText(std::string_view a, std::string_view b);

// ASCII-only lower/upper case (A-Z / a-z), for extensions, kind words and the like.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// HTML escaping for text placed into a page: &, <, > and the double quote as
// character references.
std::string htmlEscape(std::string_view s);
