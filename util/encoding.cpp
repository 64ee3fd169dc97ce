// Text encodings and Unicode case handling (ICU for case, iconv for Windows-1252).
#include "util/encoding.h"

#include <iconv.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <unordered_map>

namespace {

// U8_APPEND flags code points that cannot be encoded, and then nothing is appended.
void appendUtf8(std::string& out, uint32_t cp) {
  char buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(cp), err);
  if (!err) out.append(buf, static_cast<size_t>(n));
}

// The Windows-1252 table, taken once from iconv. Bytes iconv leaves undefined map to the
// C1 control of the same value (U+0081 etc.), as the Windows conversion does.
struct Cp1252Table {
  // toUni starts as the identity, so any byte iconv cannot convert stays its own code point;
  // fromUni holds only the bytes 0x80 to 0xFF.
  std::array<uint32_t, 256> toUni{};
  std::unordered_map<uint32_t, unsigned char> fromUni;

  Cp1252Table() {
    for (int b = 0; b < 256; ++b) toUni[b] = static_cast<uint32_t>(b);
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1252");
    // If neither converter name is known, the table stays the identity for every byte.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-32LE", "CP1252");
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      for (int b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8];
        char* ip = &in;
        size_t il = 1;
        char* op = reinterpret_cast<char*>(out);
        size_t ol = sizeof out;
        // The state is reset before each byte, and a result counts only when it is exactly one
        // UTF-32 unit of 4 bytes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && sizeof out - ol == 4) {
          toUni[b] = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
        }
      }
      iconv_close(cd);
    }
    // When two bytes map to the same code point, emplace keeps the lower byte.
    for (int b = 0x80; b < 0x100; ++b) fromUni.emplace(toUni[b], static_cast<unsigned char>(b));
  }
};

const Cp1252Table& cp1252() {
  static const Cp1252Table t;
  return t;
}

// Applies fn (an ICU string operation) to every run of well-formed UTF-8 in text; bytes
// that are not well-formed UTF-8 are copied unchanged.
template <class Fn>
std::string mapRuns(std::string_view text, Fn fn) {
  // Each pass takes the longest run of well-formed sequences, then copies one ill-formed byte. i
  // advances only after a sequence decodes, so the bad byte is copied alone. For "Ab\xFF\xC3\x84",
  // "Ab" goes to fn as ASCII, 0xFF is copied, and "Ä" goes to fn as non-ASCII.
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    int32_t runStart = i;
    bool ascii = true;
    while (i < len) {
      int32_t j = i;
      UChar32 c;
      U8_NEXT(s, j, len, c);
      if (c < 0) break;
      if (c >= 0x80) ascii = false;
      i = j;
    }
    if (i > runStart) {
      std::string_view run = text.substr(static_cast<size_t>(runStart), static_cast<size_t>(i - runStart));
      if (ascii) {
        out += fn(run, true);
      } else {
        out += fn(run, false);
      }
    }
    if (i < len) {  // an ill-formed byte
      out.push_back(static_cast<char>(s[i]));
      ++i;
    }
  }
  return out;
}

bool isAsciiOnly(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Utf8Kind utf8Check(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  bool high = false;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 and above are rejected: they are continuations, overlong forms,
    // or beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // E0 needs a second byte of at least A0 to reject overlong forms. F0 needs at least 90, and
      // F4 at most 8F so nothing exceeds U+10FFFF.
      if (c == 0xE0) lo = 0xA0;  // 0xED: encoded surrogates pass
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Kind::IllFormed;
    }
    // Cannot underflow because i < n; it rejects a sequence cut off by the end of the input.
    if (n - i - 1 < need) return Utf8Kind::IllFormed;
    if (s[i + 1] < lo || s[i + 1] > hi) return Utf8Kind::IllFormed;
    for (size_t k = 2; k <= need; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return Utf8Kind::IllFormed;
    i += need + 1;
  }
  return high ? Utf8Kind::Utf8 : Utf8Kind::Ascii;
}

std::string cp1252ToUtf8(std::string_view bytes) {
  const auto& t = cp1252();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      appendUtf8(out, t.toUni[c]);
  }
  return out;
}

std::string utf8ToCp1252(std::string_view text, bool* ok) {
  const auto& t = cp1252();
  std::string out;
  out.reserve(text.size());
  bool allOk = true;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    // U8_NEXT advances i itself and sets c negative for an ill-formed sequence, which then becomes
    // "?" and clears ok.
    U8_NEXT(s, i, len, c);
    if (c >= 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    auto it = c < 0 ? t.fromUni.end() : t.fromUni.find(static_cast<uint32_t>(c));
    if (it == t.fromUni.end()) {
      out.push_back('?');
      allOk = false;
    } else {
      out.push_back(static_cast<char>(it->second));
    }
  }
  if (ok) *ok = allOk;
  return out;
}

std::string bytesToText(std::string_view bytes) {
  // A UTF-16 byte-order mark: decode UTF-16 (the mark stays as U+FEFF).
  if (bytes.size() >= 2 && ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
                            (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF))) {
    bool le = static_cast<unsigned char>(bytes[0]) == 0xFF;
    icu::UnicodeString u;
    // An odd trailing byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      u.append(static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b)));
    }
    std::string out;
    u.toUTF8String(out);
    return out;
  }
  // ASCII and well-formed UTF-8 are returned unchanged; only ill-formed input is read as
  // Windows-1252.
  if (utf8Check(bytes) != Utf8Kind::IllFormed) return std::string(bytes);
  return cp1252ToUtf8(bytes);
}

std::string foldCase(std::string_view text) {
  // For ASCII runs, lowering equals case folding, so ICU is skipped.
  return mapRuns(text, [](std::string_view run, bool ascii) {
    if (ascii) return asciiLower(run);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())))
        .foldCase(U_FOLD_CASE_DEFAULT)
        .toUTF8String(out);
    return out;
  });
}

std::string lowerCase(std::string_view text) {
  return mapRuns(text, [](std::string_view run, bool ascii) {
    if (ascii) return asciiLower(run);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  });
}

std::string upperCase(std::string_view text) {
  return mapRuns(text, [](std::string_view run, bool ascii) {
    if (ascii) return asciiUpper(run);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
  });
}

// Non-ASCII input compares full foldings, so "Straße" equals "STRASSE".
bool sameText(std::string_view a, std::string_view b) {
  if (isAsciiOnly(a) && isAsciiOnly(b)) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }
  return foldCase(a) == foldCase(b);
}

// The folded strings are compared byte by byte, which orders by code point and not by any locale's
// collation.
int compareText(std::string_view a, std::string_view b) {
  std::string fa = foldCase(a), fb = foldCase(b);
  int r = fa.compare(fb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string asciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string asciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  // All other bytes are copied unchanged, so multi-byte UTF-8 passes through intact.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}
