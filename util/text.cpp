// Text items, conversions and URL/HTML encodings.
#include "util/text.h"

#include "util/datetime.h"
#include "util/encoding.h"
#include "util/localeinfo.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Text with every code point simply case-folded (one code point to one), plus the byte
// offset in the original text of every folded byte, so that a match found in the folded
// text maps back to the original bytes.
struct Folded {
  std::string s;
  std::vector<size_t> orig;  // orig[k]: original offset of folded byte k; orig[s.size()] = end
};

// Walks the text one code point at a time with U8_NEXT, folds it and re-encodes the result. For
// every byte emitted it records where its code point began: "ÄB" folds to "äb" with orig 0, 0, 2
// and the closing end offset 3.
Folded foldMapped(std::string_view text) {
  Folded f;
  f.s.reserve(text.size());
  f.orig.reserve(text.size() + 1);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT gives a negative c and has already moved i past the bad bytes, which are copied one
    // by one.
    if (c < 0) {  // ill-formed byte(s): keep as they are
      for (int32_t k = start; k < i; ++k) {
        f.s.push_back(static_cast<char>(p[k]));
        f.orig.push_back(static_cast<size_t>(start));
      }
      continue;
    }
    // ASCII letters are lowered directly; other code points go through ICU's default simple
    // folding. That folding may change the byte length, which is why offsets are kept per byte.
    UChar32 fc = c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) : u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, fc, err);
    (void)err;
    for (int32_t k = 0; k < n; ++k) {
      f.s.push_back(static_cast<char>(buf[k]));
      f.orig.push_back(static_cast<size_t>(start));
    }
  }
  // This end sentinel lets a match that ends at the last folded byte map to the original end.
  f.orig.push_back(text.size());
  return f;
}

std::string foldSimple(std::string_view text) { return foldMapped(text).s; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

// Each candidate found overwrites sep, so the last one found in this order wins. A tab beats ";",
// which beats "|", then "<br>", then ","; for example "a,b|c" gives "|".
std::string getSep(std::string_view text) {
  std::string sep;
  for (const char* s : {",", "<br>", "|", ";", "\t"})
    if (text.find(s) != std::string_view::npos) sep = s;
  if (sep.empty()) sep = "\t";
  return sep;
}

std::string cutItem(std::string& text, std::string_view sep) {
  if (text.empty()) return {};
  // An empty sep lets getSep choose from the text that is left, so the choice can change from one
  // call to the next.
  std::string s = sep.empty() ? getSep(text) : std::string(sep);
  size_t p = text.find(s);
  std::string item;
  if (p == std::string::npos) {
    // With no separator left, the whole rest is the item and text is left empty.
    item = std::move(text);
    text.clear();
  } else {
    item = text.substr(0, p);
    text.erase(0, p + s.size());
  }
  return item;
}

std::string getItem(std::string_view text, std::string_view sep, int32_t index) {
  // Items are counted from 1; an index of 0 or below gives empty text.
  if (index <= 0) return {};
  // The separator is chosen once from the whole text, so every cut uses the same one.
  std::string s = sep.empty() ? getSep(text) : std::string(sep);
  std::string copy(text), item;
  for (int32_t i = 0; i < index; ++i) {
    item = cutItem(copy, s);
    // Past the last item both are empty, so an index beyond the count gives an empty item. For
    // "a,b,c", index 2 gives "b" and index 5 gives "".
    if (copy.empty() && item.empty()) break;
  }
  return item;
}

bool inList(std::string_view word, std::string_view list, bool ignoreCase) {
  // Commas around both sides make only whole items match: "ab" is not found in "xab,c" but is
  // found in "x,ab".
  std::string w = "," + std::string(word) + ",", l = "," + std::string(list) + ",";
  if (ignoreCase) {
    w = lowerCase(w);
    l = lowerCase(l);
  }
  return l.find(w) != std::string::npos;
}

std::string replStr(std::string_view text, std::string_view find, std::string_view repl, bool ignoreCase) {
  if (find.empty() || text.empty()) return std::string(text);
  std::string out;
  if (!ignoreCase) {
    size_t i = 0;
    for (;;) {
      size_t p = text.find(find, i);
      if (p == std::string_view::npos) break;
      out.append(text.substr(i, p - i));
      out.append(repl);
      i = p + find.size();
    }
    out.append(text.substr(i));
    return out;
  }
  // The case-insensitive search runs on folded copies. orig maps each match back, so the unmatched
  // original bytes keep their case.
  Folded ft = foldMapped(text);
  std::string ff = foldSimple(find);
  size_t k = 0, last = 0;  // k: folded search position, last: original copy position
  for (;;) {
    size_t p = ft.s.find(ff, k);
    if (p == std::string::npos) break;
    // ob and oe are the original start and end of the match; the end comes from the next folded
    // byte or from the end sentinel.
    size_t ob = ft.orig[p], oe = ft.orig[p + ff.size()];
    if (ob < last) {  // cannot happen with whole code points; be safe
      k = p + 1;
      continue;
    }
    out.append(text.substr(last, ob - last));
    out.append(repl);
    last = oe;
    // Searching resumes after the match, so matches never overlap: "aaa" with find "aa" is
    // replaced once.
    k = p + ff.size();
  }
  out.append(text.substr(last));
  return out;
}

void replIn(std::string& text, std::string_view find, std::string_view repl, bool ignoreCase) {
  text = replStr(text, find, repl, ignoreCase);
}

// Removal repeats until none is left, including occurrences formed by joining the pieces: removing
// "ab" from "aabb" gives "ab", then "".
std::string delStr(std::string_view text, std::string_view find) {
  std::string s(text);
  if (find.empty()) return s;
  size_t p = s.find(find);
  while (p != std::string::npos) {
    s.erase(p, find.size());
    // A new occurrence can only start up to find.size()-1 bytes before the cut.
    size_t from = p >= find.size() ? p - find.size() + 1 : 0;
    p = s.find(find, from);
  }
  return s;
}

size_t rPos(std::string_view find, std::string_view text) {
  // Returns the 1-based original start of the last case-insensitive match, mapped back through
  // orig.
  if (find.empty() || text.empty()) return 0;
  Folded ft = foldMapped(text);
  std::string ff = foldSimple(find);
  size_t p = ft.s.rfind(ff);
  return p == std::string::npos ? 0 : ft.orig[p] + 1;
}

size_t posFrom(std::string_view find, std::string_view text, size_t offset) {
  // The search starts at the first folded byte whose original offset, counted from 0, is at least
  // offset; an offset at or past the end finds nothing. The result is the 1-based original start
  // of the match.
  if (find.empty() || offset >= text.size()) return 0;
  Folded ft = foldMapped(text);
  std::string ff = foldSimple(find);
  // The folded byte that corresponds to the original offset.
  size_t k = 0;
  while (k < ft.s.size() && ft.orig[k] < offset) ++k;
  size_t p = ft.s.find(ff, k);
  return p == std::string::npos ? 0 : ft.orig[p] + 1;
}

namespace {

// Parses a 32-bit integer from the start of s the lenient way; returns false when no
// digit was taken.
bool parseIntPrefix(std::string_view s, int32_t& value) {
  // Leading blanks and one sign are skipped; hex is marked by "$", "x" or "0x".
  size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i < n && (s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (hex) {
    uint32_t v = 0;
    int digits = 0;
    // At most eight hex digits are taken and further ones are left unread, so "$123456789" gives
    // 0x12345678.
    while (i < n && digits < 8 && isHex(s[i])) {
      v = (v << 4) | static_cast<uint32_t>(hexVal(s[i]));
      ++i;
      ++digits;
    }
    if (digits == 0) return false;  // "0x" alone gives 0 as well
    int32_t sv = static_cast<int32_t>(v);
    // A minus sign negates in unsigned arithmetic, so "-$1" gives -1, and "$FFFFFFFF" wraps to -1
    // as well.
    value = neg ? static_cast<int32_t>(0u - v) : sv;
    return true;
  }
  int64_t v = 0;
  int digits = 0;
  // The limit lets a minus sign reach -2147483648. A digit that would pass the limit ends the
  // parse, so "9999999999" yields 999999999.
  const int64_t limit = neg ? 2147483648LL : 2147483647LL;
  while (i < n && s[i] >= '0' && s[i] <= '9') {
    int64_t nv = v * 10 + (s[i] - '0');
    if (nv > limit) break;
    v = nv;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  value = static_cast<int32_t>(neg ? -v : v);
  return true;
}

}  // namespace

// Text with no leading number, such as "abc" or "", gives 0.
int32_t toInt(std::string_view text) {
  int32_t v = 0;
  return parseIntPrefix(text, v) ? v : 0;
}

long double toFloat(std::string_view text) {
  std::string s(text);
  // Without a ".", commas are taken as decimal points; any commas left after that, and all
  // apostrophes, are dropped as group marks. So "1,5" gives 1.5, "1,234.5" gives 1234.5 and
  // "1'000" gives 1000.
  if (s.find('.') == std::string::npos)
    for (char& c : s)
      if (c == ',') c = '.';
  std::string t;
  t.reserve(s.size());
  for (char c : s)
    if (c != ',' && c != '\'') t.push_back(c);
  size_t i = 0, n = t.size();
  while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
  bool neg = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    neg = t[i] == '-';
    ++i;
  }
  // Only a digit or a point may follow the sign, which keeps from_chars from reading "inf" or
  // "nan".
  if (i >= n || !((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) return 0;
  long double v = 0;
  auto r = std::from_chars(t.data() + i, t.data() + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small: infinity or zero with the sign.
    v = 0;
    std::string_view rest(t.data() + i, n - i);
    size_t e = rest.find_first_of("eE");
    // The sign of the exponent decides: "1e99999" becomes infinity and "1e-99999" becomes zero.
    if (e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] != '-')
      v = std::numeric_limits<long double>::infinity();
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return neg ? -v : v;
}

std::string fmtNum(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  char buf[64];
  // Fifteen significant digits in exponent form give the decimal exponent that picks the layout.
  std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string e(buf);
  size_t ep = e.find('e');
  int exp10 = std::atoi(e.c_str() + ep + 1);
  std::string out;
  // Exponents of 15 or more, or below -5, use mantissa, "E", exponent, with trailing zeros
  // dropped: 1e20 gives "1E20" and 1.5e-7 gives "1.5E-7".
  if (exp10 >= 15 || exp10 < -5) {
    std::string mant = e.substr(0, ep);
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
    out = mant + "E" + std::to_string(exp10);
  } else {
    // Fixed form keeps 15 significant digits: 1234.5 prints with 11 decimals and trims to
    // "1234.5".
    std::snprintf(buf, sizeof buf, "%.*f", 14 - exp10, value);
    out = buf;
    if (out.find('.') != std::string::npos) {
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
    }
  }
  // The point is swapped for the locale's decimal separator last, so the trimming above can look
  // for ".".
  std::string dp = localeDecimalPoint();
  if (dp != ".") {
    size_t p = out.find('.');
    if (p != std::string::npos) out.replace(p, 1, dp);
  }
  return out;
}

std::string boolText(bool flag, std::string_view words) {
  // words holds two items, the true one first. Their separator is picked by getSep, so "yes;no"
  // works as well as "yes,no".
  if (words.empty()) words = "1,0";
  return getItem(words, "", flag ? 1 : 2);
}

std::string varToText(const Variant& v) {
  // Any exception while formatting gives empty text instead of reaching the caller.
  try {
    switch (v.kind) {
      case Variant::Kind::Empty:
      case Variant::Kind::Null: return {};
      case Variant::Kind::Text: return v.text;
      case Variant::Kind::Int: return intStr(v.i);
      case Variant::Kind::Real: return fmtNum(v.d);
      case Variant::Kind::Date: return fmtDateTimeLocale(v.d);
    }
  } catch (...) {
  }
  return {};
}

std::string intStr(int64_t value) { return std::to_string(value); }

int32_t roundUp(double value) {
  if (std::isnan(value)) return 0;
  // Rounds away from zero, so 2.1 gives 3 and -2.1 gives -3. Results beyond the int32 range are
  // clamped, and NaN gives 0.
  double r = value == std::trunc(value) ? value : (value > 0 ? std::ceil(value) : std::floor(value));
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

std::string urlEncode(std::string_view data, bool plusForSpace) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() + data.size() / 2);
  for (unsigned char c : data) {
    // Letters, digits and *-./:@_{} pass through. Every other byte, including each byte of a UTF-8
    // sequence, becomes %XX in upper-case hex.
    if (c == ' ') {
      out += plusForSpace ? "+" : "%20";
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
               c == '.' || c == '/' || c == ':' || c == '@' || c == '_' || c == '{' || c == '}') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string urlDecode(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '%') {
      // Two characters must follow "%", so "%4" and a trailing "%" throw.
      if (i + 2 >= data.size() || !isHex(data[i + 1]) || !isHex(data[i + 2]))
        throw ConvertError("Invalid URL encoding: \"%\" without two hexadecimal digits");
      out.push_back(static_cast<char>(hexVal(data[i + 1]) * 16 + hexVal(data[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string htmlQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only "&" and the double quote are escaped, as numeric references; "<" and ">" pass through.
    if (c == '&')
      out += "&#38;";
    else if (c == '"')
      out += "&#34;";
    else
      out.push_back(c);
  }
  return out;
}

std::string hexToBytes(std::string_view hex) {
  // An optional "0x" prefix is dropped, and an odd final digit is ignored.
  if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
  std::string out;
  out.reserve(hex.size() / 2);
  // A character that is not a hexadecimal digit ends the conversion.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!isHex(hex[i]) || !isHex(hex[i + 1])) break;
    out.push_back(static_cast<char>(hexVal(hex[i]) * 16 + hexVal(hex[i + 1])));
  }
  return out;
}

std::string trim(std::string_view s) {
  // Bytes of 0x80 and above are not trimmed, so UTF-8 characters at the ends stay whole.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}
