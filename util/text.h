#pragma once
// Text items, conversions and URL/HTML encodings. Text is UTF-8; positions are 1-based
// byte positions, 0 = not found.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

// Raised by urlDecode for a "%" not followed by two hexadecimal digits.
struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string getSep(std::string_view text);
std::string cutItem(std::string& text, std::string_view sep);
std::string getItem(std::string_view text, std::string_view sep, int32_t index);
bool inList(std::string_view word, std::string_view list, bool ignoreCase);
std::string replStr(std::string_view text, std::string_view find, std::string_view repl, bool ignoreCase);
void replIn(std::string& text, std::string_view find, std::string_view repl, bool ignoreCase);
std::string delStr(std::string_view text, std::string_view find);
size_t rPos(std::string_view find, std::string_view text);
size_t posFrom(std::string_view find, std::string_view text, size_t offset);
int32_t toInt(std::string_view text);
long double toFloat(std::string_view text);
std::string fmtNum(double value);
std::string boolText(bool flag, std::string_view words);

// A variant value as the settings and messages pass them around.
struct Variant {
  enum class Kind { Empty, Null, Text, Int, Real, Date } kind = Kind::Empty;
  std::string text;
  int64_t i = 0;
  double d = 0;
  static Variant fromText(std::string s) { Variant v; v.kind = Kind::Text; v.text = std::move(s); return v; }
  static Variant fromInt(int64_t x) { Variant v; v.kind = Kind::Int; v.i = x; return v; }
  static Variant fromReal(double x) { Variant v; v.kind = Kind::Real; v.d = x; return v; }
  static Variant fromDate(double x) { Variant v; v.kind = Kind::Date; v.d = x; return v; }
  static Variant null() { Variant v; v.kind = Kind::Null; return v; }
};
std::string varToText(const Variant& v);

std::string intStr(int64_t value);
int32_t roundUp(double value);
std::string urlEncode(std::string_view data, bool plusForSpace);
std::string urlDecode(std::string_view data);  // throws ConvertError
std::string htmlQuote(std::string_view text);
std::string hexToBytes(std::string_view hex);

// Trims blanks and control characters (<= ' ') at both ends, as a trim of text does.
std::string trim(std::string_view s);
// True when s starts with / ends with p (case-sensitive).
inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool endsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }
