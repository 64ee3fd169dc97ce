#pragma once
// Text from a request (or a data file) placed into a page variable: HTML-escaped, and
// "{" and "[" written as character references so the text can never become a
// placeholder of the template engine ({name} variables, [key] language texts).
#include <string>
#include <string_view>

std::string pageText(std::string_view s);
// The same text cut to its first maxChars characters before escaping.
std::string pageTextCut(std::string_view s, size_t maxChars);
// Number of characters (code points) of UTF-8 text; other bytes count one each.
size_t charCount(std::string_view s);
// Text for one log line: control characters (line breaks included) shown as "\xNN", so
// request text can never forge a line of its own; cut to maxBytes bytes with "...".
std::string logText(std::string_view s, size_t maxBytes = 256);
