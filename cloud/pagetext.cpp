// Escaping of request text for pages and log lines.
#include "cloud/pagetext.h"

#include "util/encoding.h"

namespace {

// Length of the longest prefix of s not above maxBytes that ends at a UTF-8 boundary.
size_t cutLen(std::string_view s, size_t maxBytes) {
  // Text that fits is returned whole. Otherwise the cut starts at maxBytes and backs up over
  // continuation bytes (10xxxxxx), so s[n] is the first byte of a character. Example: a two-byte
  // "é" at bytes 255 and 256 with maxBytes 256 gives 255.
  if (s.size() <= maxBytes) return s.size();
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string pageText(std::string_view s) {
  std::string e = htmlEscape(s);
  std::string out;
  out.reserve(e.size());
  // This loop runs over the already escaped text, so the "&" of the references added here is not
  // escaped again.
  for (char c : e) {
    if (c == '{')
      out += "&#123;";
    else if (c == '[')
      out += "&#91;";
    else
      out += c;
  }
  return out;
}

size_t charCount(std::string_view s) {
  size_t n = 0;
  // Continuation bytes are skipped, so the two-byte "é" counts one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pageTextCut(std::string_view s, size_t maxChars) {
  size_t chars = 0, i = 0;
  for (; i < s.size(); ++i) {
    // i stops at the lead byte of character maxChars+1. Example: "aéb" with maxChars 2 stops at
    // "b" (index 3) and keeps "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++chars > maxChars) break;
  }
  return pageText(s.substr(0, i));
}

std::string logText(std::string_view s, size_t maxBytes) {
  static const char hex[] = "0123456789ABCDEF";
  size_t n = cutLen(s, maxBytes);
  std::string out;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Byte 0x0A becomes "\x0A" from the digits c>>4 and c&15. Bytes 0x80 and above pass unchanged,
    // so UTF-8 text stays readable.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // The mark appears only when bytes were dropped.
  if (n < s.size()) out += "...";
  return out;
}
