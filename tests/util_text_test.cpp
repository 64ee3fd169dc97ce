// Text items, number parsing, URL/HTML encodings, character sets and string lists.
#include "util/encoding.h"
#include "util/strlist.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The cases fix which separator wins when several appear: ";" beats "|", "|" beats ",", and "<br>"
// and a tab each beat ",". Text with no separator at all, and "<BR>" in upper case, both give a
// tab.
TEST(TextItems, GetSepPicksTheLastKindPresent) {
  struct Case { std::string text, sep; };
  const std::vector<Case> cases = {
      {"a;b|c", ";"}, {"x,y<br>z", "<br>"}, {"a,b\tc", "\t"}, {"abc", "\t"}, {"", "\t"},
      {"a,b", ","},   {"a<BR>b", "\t"},     {"a|b,c", "|"},
  };
  for (const auto& c : cases) EXPECT_EQ(getSep(c.text), c.sep) << c.text;
}

// The item is the text before the first separator, and the argument keeps what follows it. An
// empty separator lets cutItem pick one as getSep does, so "x;y,z" splits at ";" and gives "x",
// leaving "y,z". A trailing separator leaves an empty rest.
TEST(TextItems, CutItemTakesTheFirstItem) {
  struct Case { std::string text, sep, item, rest; };
  const std::vector<Case> cases = {
      {"a,b,c", ",", "a", "b,c"}, {"abc", ",", "abc", ""}, {"", ",", "", ""},
      {",b", ",", "", "b"},       {"k=v=w", "=", "k", "v=w"}, {"a<br>b", "<br>", "a", "b"},
      {"x;y,z", "", "x", "y,z"},  {"a,", ",", "a", ""},
  };
  for (const auto& c : cases) {
    // cutItem changes its argument, so each case works on a copy of the text.
    std::string t = c.text;
    EXPECT_EQ(cutItem(t, c.sep), c.item) << c.text;
    EXPECT_EQ(t, c.rest) << c.text;
  }
}

// Index 1 is the first item, and index 0, negative indexes or indexes past the last item give "".
// Empty items still count, so in "a,,c" the item at 2 is "" and the item at 3 is "c".
TEST(TextItems, GetItemCountsFromOne) {
  struct Case { std::string text, sep; int index; std::string item; };
  const std::vector<Case> cases = {
      {"a,b,c", ",", 2, "b"},   {"a,b,c", ",", 4, ""},     {"a,b,c", ",", 0, ""},
      {"a,b,c", ",", -1, ""},   {"a,,c", ",", 3, "c"},     {"a,,c", ",", 2, ""},
      {"x;y,z", "", 2, "y,z"},  {"host:8080", ":", 1, "host"}, {"host:8080", ":", 2, "8080"},
      {"a,b,", ",", 3, ""},     {"", ",", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(getItem(c.text, c.sep, c.index), c.item) << c.text << " #" << c.index;
}

// Items are compared whole and are not trimmed: "b" is not found in "a, b", but " b" is. A word
// that holds a comma matches a run of items, as "a,b" does in "a,b,c", while "ab" matches nothing.
// With ignoreCase set, letters outside ASCII also compare without case.
TEST(TextItems, InListMatchesWholeItems) {
  struct Case { std::string word, list; bool ignoreCase, result; };
  const std::vector<Case> cases = {
      {"b", "a,b,c", false, true},  {"B", "a,b,c", false, false}, {"B", "a,b,c", true, true},
      {"b", "a, b", false, false},  {" b", "a, b", false, true},  {"", "", false, true},
      {"", "a", false, false},      {"a,b", "a,b,c", false, true}, {"ab", "a,b", false, false},
      {"Ä", "ä,ö", true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(inList(c.word, c.list, c.ignoreCase), c.result) << c.word << " in " << c.list;
}

// Each match is replaced once, and the scan goes on after the inserted text. So "aaa" with "aa"
// becomes "ba", and "aXa" with "a"→"aa" becomes "aaXaa" instead of looping. An empty search text
// leaves the input unchanged.
TEST(TextSearch, ReplStrReplacesLeftToRightWithoutOverlap) {
  struct Case { std::string text, find, repl; bool ic; std::string out; };
  const std::vector<Case> cases = {
      {"aaa", "aa", "b", false, "ba"},   {"Ab", "a", "x", true, "xb"},     {"Ab", "a", "x", false, "Ab"},
      {"abc", "", "x", false, "abc"},    {"abab", "ab", "", false, ""},    {"aXa", "a", "aa", false, "aaXaa"},
      {"GRÜN grün", "grün", "rot", true, "rot rot"},  {"xÄy", "ä", "ae", true, "xaey"},
      {"a-A-a", "A", "b", true, "b-b-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(replStr(c.text, c.find, c.repl, c.ic), c.out) << c.text;
  // replIn applies the same replacement to the string in place.
  std::string t = "Hello hello";
  replIn(t, "HELLO", "bye", true);
  EXPECT_EQ(t, "bye bye");
}

// Removal repeats on the result: in "aabb" the middle "ab" goes first, which leaves "ab" to be
// removed as well, so the result is empty.
TEST(TextSearch, DelStrRemovesOccurrencesFormedByDeletion) {
  EXPECT_EQ(delStr("aabb", "ab"), "");
  EXPECT_EQ(delStr("1,000", ","), "1000");
  EXPECT_EQ(delStr("abc", ""), "abc");
  EXPECT_EQ(delStr("aaabbb", "ab"), "");
  EXPECT_EQ(delStr("xabyab", "ab"), "xy");
}

// Results are 1-based, and 0 means not found. Matching ignores case, so "B" is found at 4 in
// "abcb". For "aa" in "aaa" the last possible start, 2, is returned. The third argument of posFrom
// is a 0-based start offset: from 2, "banana" is searched from "nana", so "A" is found at byte 4.
TEST(TextSearch, RPosAndPosFromIgnoreCaseAndCountBytes) {
  EXPECT_EQ(rPos("a", "Banana"), 6u);
  EXPECT_EQ(rPos("x", "Banana"), 0u);
  EXPECT_EQ(rPos("aa", "aaa"), 2u);
  EXPECT_EQ(rPos("", "abc"), 0u);
  EXPECT_EQ(rPos("a", ""), 0u);
  EXPECT_EQ(rPos("B", "abcb"), 4u);
  EXPECT_EQ(posFrom("A", "banana", 2), 4u);
  EXPECT_EQ(posFrom("n", "banana", 0), 3u);
  EXPECT_EQ(posFrom("N", "banana", 5), 0u);
  EXPECT_EQ(posFrom("a", "banana", 100), 0u);
  // Positions are byte positions in the original text, also after multi-byte letters.
  EXPECT_EQ(posFrom("X", "ÄÖx", 0), 5u);
  // "a" takes byte 1, the first "Ö" takes bytes 2–3, "b" takes byte 4 and the second "Ö" takes
  // bytes 5–6, so the last match starts at 5.
  EXPECT_EQ(rPos("ö", "aÖbÖ"), 5u);
}

// Leading spaces and a sign are skipped, and digits are read up to the first non-digit. A prefix
// of "$", "0x", "0X" or "x" switches to hexadecimal. Hexadecimal wraps into 32 bits, so
// "$FFFFFFFF" gives -1. Reading stops before the digit that would overflow: "2147483648" keeps
// 214748364, and "$123456789" keeps 8 hex digits.
TEST(TextNumbers, ToIntIsLenient) {
  struct Case { std::string text; int32_t value; };
  const std::vector<Case> cases = {
      {"42", 42},           {" -7x", -7},          {"  -7 kg", -7},        {"$1F", 31},
      {"0x10", 16},         {"0X1f", 31},          {"x10", 16},            {"abc", 0},
      {"", 0},              {"+", 0},              {"+x", 0},              {"12abc", 12},
      {"3.9", 3},           {"$FFFFFFFF", -1},     {"$7FFFFFFF", 2147483647}, {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", 214748364}, {"99999999999", 999999999},
      {"$123456789", 0x12345678}, {"-$10", -16}, {"$", 0}, {"0x", 0}, {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(toInt(c.text), c.value) << c.text;
}

// One comma alone is read as a decimal point, and "'" or "," before a dot are thousands marks.
// With two commas and no dot, the first comma is taken as decimal, so "1,234,567" reads as 1.234.
// A bare "1e" gives 1, and "inf" and "nan" give 0.
TEST(TextNumbers, ToFloatAcceptsDecimalCommaAndThousandsMarks) {
  struct Case { std::string text; long double value; };
  const std::vector<Case> cases = {
      {"1'234,50", 1234.5L}, {"1,234.50", 1234.5L}, {"3,5", 3.5L}, {"1,234,567", 1.234L},
      {"2.5e3", 2500.0L},    {"abc", 0.0L},         {"", 0.0L},    {"  -1.5x", -1.5L},
      {".5", 0.5L},          {"1e", 1.0L},          {"+2", 2.0L},  {"inf", 0.0L}, {"nan", 0.0L},
  };
  // The values are compared as double within 1e-9, so tiny long double differences do not matter.
  for (const auto& c : cases) EXPECT_NEAR(static_cast<double>(toFloat(c.text)), static_cast<double>(c.value), 1e-9) << c.text;
}

// Any fraction moves the result one step away from zero: 2.1 gives 3 and -2.1 gives -3. Values
// beyond the int32 range clamp to its limits, and NaN gives 0.
TEST(TextNumbers, RoundUpGoesAwayFromZero) {
  struct Case { double v; int32_t r; };
  const std::vector<Case> cases = {{0.0001, 1}, {-0.5, -1}, {7, 7}, {2.1, 3}, {-2.1, -3}, {2.0, 2},
                                   {0, 0},      {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(roundUp(c.v), c.r) << c.v;
}

// fmtNum keeps 15 significant digits, as the 15 threes of 1/3 show. Very large and very small
// values use an exponent with a capital E.
TEST(TextNumbers, FmtNumIntStrBoolTextVarToText) {
  EXPECT_EQ(fmtNum(0), "0");
  EXPECT_EQ(fmtNum(1.5), "1.5");
  EXPECT_EQ(fmtNum(-2), "-2");
  EXPECT_EQ(fmtNum(45000.25), "45000.25");
  EXPECT_EQ(fmtNum(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(fmtNum(1e20), "1E20");
  EXPECT_EQ(fmtNum(1.5e-7), "1.5E-7");
  EXPECT_EQ(intStr(-12), "-12");
  EXPECT_EQ(intStr(1234567), "1234567");
  // With no words given, boolText gives "1" and "0". Otherwise the words are split at ";" or "|",
  // the first for true and the second for false.
  EXPECT_EQ(boolText(true, ""), "1");
  EXPECT_EQ(boolText(false, ""), "0");
  EXPECT_EQ(boolText(true, "on;off"), "on");
  EXPECT_EQ(boolText(false, "ja|nein"), "nein");
  EXPECT_EQ(varToText(Variant::null()), "");
  EXPECT_EQ(varToText(Variant{}), "");
  EXPECT_EQ(varToText(Variant::fromInt(12)), "12");
  EXPECT_EQ(varToText(Variant::fromText("x")), "x");
  EXPECT_EQ(varToText(Variant::fromReal(2.5)), "2.5");
}

// Spaces become %20, or "+" when plus is set. Braces, ":", "/", "*", "-", ".", "_" and "@" stay as
// they are. "~", "|", "&", "=", "+" and "%" are escaped, and so is every byte outside ASCII, NUL
// included, each with upper-case hex digits.
TEST(TextEncodings, UrlEncode) {
  struct Case { std::string in; bool plus; std::string out; };
  const std::vector<Case> cases = {
      {"a b", false, "a%20b"}, {"a b", true, "a+b"},        {"x~y|z", false, "x%7Ey%7Cz"},
      {"{id}", false, "{id}"}, {"a&b=c", false, "a%26b%3Dc"}, {"C:/Temp", false, "C:/Temp"},
      {"ä", false, "%C3%A4"},  {"*-._@", false, "*-._@"},   {std::string("\0\xff", 2), false, "%00%FF"},
      {"+%", false, "%2B%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlEncode(c.in, c.plus), c.out) << c.in;
}

TEST(TextEncodings, UrlDecodeAndMalformedEscapes) {
  // "+" decodes to a space, and lower-case hex digits are accepted too.
  EXPECT_EQ(urlDecode("a+b%20c%2f"), "a b c/");
  EXPECT_EQ(urlDecode("%C3%A4"), "\xC3\xA4");
  EXPECT_EQ(urlDecode(""), "");
  EXPECT_EQ(urlDecode("%00x"), std::string("\0x", 2));
  EXPECT_EQ(urlDecode(urlEncode("a b&c=ä~", true)), "a b&c=ä~");
  // A "%" that is not followed by two hex digits, whether at the end or before a non-hex
  // character, throws ConvertError.
  for (std::string bad : {"%", "%2", "a%", "%zz", "%2g", "x%g1", "100%"}) {
    EXPECT_THROW(urlDecode(bad), ConvertError) << bad;
  }
  // The error is an ordinary exception a request handler can catch.
  try {
    // Catching by std::exception here requires ConvertError to derive from it and to carry a
    // non-empty message.
    urlDecode("%");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}

TEST(TextEncodings, HtmlQuoteAndEscape) {
  // Only the double quote and "&" become numeric references, and "<" and ">" stay. Quoting is not
  // idempotent: an existing "&#38;" gets its "&" escaped again.
  EXPECT_EQ(htmlQuote("a\"b&c"), "a&#34;b&#38;c");
  EXPECT_EQ(htmlQuote("&#38;"), "&#38;#38;");
  EXPECT_EQ(htmlQuote("<b>"), "<b>");
  // htmlEscape uses named entities for "<", ">", the double quote and "&", and leaves the
  // apostrophe and non-ASCII letters alone.
  EXPECT_EQ(htmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(htmlEscape("ä'"), "ä'");
}

TEST(TextEncodings, HexToBytes) {
  // An optional "0x" or "0X" prefix is skipped, and hex digits are taken in pairs. A lone final
  // digit, as the "c" of "abc", is dropped.
  EXPECT_EQ(hexToBytes("0x41ff"), "\x41\xff");
  EXPECT_EQ(hexToBytes("abc"), "\xab");
  EXPECT_EQ(hexToBytes("0X4142"), "AB");
  EXPECT_EQ(hexToBytes(""), "");
  EXPECT_EQ(hexToBytes("41zz42"), "A");  // a non-digit ends the conversion
}

TEST(TextEncodings, TrimAndAffixes) {
  // Spaces, tabs, CR and LF go from both ends only, and the inner space stays.
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim(""), "");
  EXPECT_TRUE(startsWith("abc", "ab"));
  EXPECT_FALSE(startsWith("a", "ab"));
  EXPECT_TRUE(endsWith("abc", "bc"));
}

// The ill-formed cases cover truncated sequences, overlong forms, values past the Unicode range, a
// lone continuation byte and Windows-1252 text. The empty text counts as Ascii.
TEST(Charsets, Utf8Check) {
  struct Case { std::string bytes; Utf8Kind kind; };
  const std::vector<Case> cases = {
      {"", Utf8Kind::Ascii},
      {"plain", Utf8Kind::Ascii},
      {"Gr\xC3\xBC\xC3\x9F" "e", Utf8Kind::Utf8},
      {"\xE2\x82\xAC", Utf8Kind::Utf8},
      {"\xF0\x9F\x98\x80", Utf8Kind::Utf8},
      {"\xED\xA0\x80", Utf8Kind::Utf8},  // encoded surrogate passes
      {"\xC3(", Utf8Kind::IllFormed},
      {"\xC3", Utf8Kind::IllFormed},
      {"\xE2\x82", Utf8Kind::IllFormed},
      {"\xC0\xAF", Utf8Kind::IllFormed},
      {"\xC1\xBF", Utf8Kind::IllFormed},
      {"\xE0\x80\x80", Utf8Kind::IllFormed},
      {"\xF0\x80\x80\x80", Utf8Kind::IllFormed},
      {"\xF4\x90\x80\x80", Utf8Kind::IllFormed},
      {"\xF5\x80\x80\x80", Utf8Kind::IllFormed},
      {"\x80", Utf8Kind::IllFormed},
      {"Gr\xFC\xDF" "e", Utf8Kind::IllFormed},
  };
  // The message gives the case index, because the bytes themselves are often unprintable.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(utf8Check(cases[i].bytes), cases[i].kind) << "case " << i;
}

TEST(Charsets, Windows1252BothWays) {
  EXPECT_EQ(cp1252ToUtf8("Gr\xFC\xDF" "e"), "Grüße");
  EXPECT_EQ(cp1252ToUtf8("\x80\x9F"), "€Ÿ");
  // The five bytes that Windows-1252 leaves undefined map to the code points of the same value.
  EXPECT_EQ(cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
  // Every byte survives the round trip.
  std::string all;
  // This builds one string holding all 256 byte values, NUL included.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  bool ok = false;
  EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all), &ok), all);
  EXPECT_TRUE(ok);
  EXPECT_EQ(utf8ToCp1252("€ Grüße", &ok), "\x80 Gr\xFC\xDF" "e");
  EXPECT_TRUE(ok);
  // A character with no Windows-1252 byte becomes "?", and ok reports the loss.
  EXPECT_EQ(utf8ToCp1252("Ω", &ok), "?");
  EXPECT_FALSE(ok);
}

TEST(Charsets, BytesToTextChoosesUtf8OrWindows1252) {
  EXPECT_EQ(bytesToText("Gr\xC3\xBC\xC3\x9F" "e"), "Grüße");
  EXPECT_EQ(bytesToText("Gr\xFC\xDF" "e"), "Grüße");
  // The lone "\xC3" makes the text ill-formed UTF-8, so the whole input is read as Windows-1252.
  EXPECT_EQ(bytesToText("\xC3("), "Ã(");
  EXPECT_EQ(bytesToText("ascii"), "ascii");
  EXPECT_EQ(bytesToText("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");           // the mark stays
  // A UTF-16 little-endian byte order mark switches decoding, and the mark itself stays as U+FEFF.
  EXPECT_EQ(bytesToText(std::string("\xFF\xFEG\0\xFC\0", 6)), "\uFEFFGü");  // UTF-16 LE
}

TEST(Charsets, CaseHandlingIsUnicode) {
  // Comparison uses full case folding, so "ß" equals "SS", and texts of different lengths differ.
  EXPECT_TRUE(sameText("STRASSE", "strasse"));
  EXPECT_TRUE(sameText("ÄÖÜ", "äöü"));
  EXPECT_TRUE(sameText("Straße", "STRASSE"));  // full folding
  EXPECT_FALSE(sameText("a", "b"));
  EXPECT_FALSE(sameText("ab", "a"));
  EXPECT_EQ(lowerCase("ÄBC"), "äbc");
  EXPECT_EQ(upperCase("straße"), "STRASSE");
  EXPECT_EQ(foldCase("ΣΑΣ"), "σασ");
  // asciiLower and asciiUpper change only A–Z and a–z and leave other letters as they are.
  EXPECT_EQ(asciiLower("ÄB"), "Äb");
  EXPECT_EQ(asciiUpper("äb"), "äB");
  // Ordering ignores case, so "apple" sorts before "Banana" even though "B" has the lower byte
  // value.
  EXPECT_LT(compareText("apple", "Banana"), 0);
  EXPECT_EQ(compareText("ÄPFEL", "äpfel"), 0);
  // Ill-formed bytes pass through unchanged instead of turning into replacement characters.
  EXPECT_EQ(lowerCase("A\xFF" "B"), "a\xFF" "b");
}

TEST(StringList, TextAndLineEnds) {
  // CR LF, a lone LF and a lone CR each end a line. That gives 6 lines: a, b, c, d, an empty line
  // and e.
  TStrings l("a\r\nb\nc\rd\r\n\r\ne");
  ASSERT_EQ(l.count(), 6u);
  EXPECT_EQ(l[3], "d");
  EXPECT_EQ(l[4], "");
  // text() joins the lines with CR LF and puts one after the last line as well.
  EXPECT_EQ(l.text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // A final line end does not add an empty line.
  TStrings one("x\n");
  EXPECT_EQ(one.count(), 1u);
  EXPECT_TRUE(TStrings(" \r\n\t\n").blank());
  EXPECT_FALSE(TStrings(" x ").blank());
}

TEST(StringList, NameValueLines) {
  // A line with no "=" has an empty name and an empty value. The value starts after the first "=",
  // so "k2=a=b" has the value "a=b".
  TStrings l("Key=v1\nnovalue\nk2=a=b\n=empty");
  EXPECT_EQ(l.names(0), "Key");
  EXPECT_EQ(l.names(1), "");
  EXPECT_EQ(l.valueFromIndex(1), "");
  EXPECT_EQ(l.valueFromIndex(2), "a=b");
  // Name lookups ignore case, and a line with no "=" is not found by name.
  EXPECT_EQ(l.indexOfName("KEY"), 0);
  EXPECT_EQ(l.indexOfName("novalue"), -1);
  EXPECT_EQ(l.values("k2"), "a=b");
  EXPECT_EQ(l.values("missing"), "");
  // indexOf compares whole lines, also without case.
  EXPECT_EQ(l.indexOf("NOVALUE"), 1);
  // setValue finds the line regardless of case and rewrites it with the name as passed, here
  // "key". An unknown name is appended at the end.
  l.setValue("key", "v2");
  EXPECT_EQ(l[0], "key=v2");
  l.setValue("new", "n");
  EXPECT_EQ(l[l.count() - 1], "new=n");
  size_t before = l.count();
  // An empty value deletes the matching line, and for an absent name it adds nothing.
  l.setValue("K2", "");
  EXPECT_EQ(l.count(), before - 1);
  EXPECT_EQ(l.indexOfName("k2"), -1);
  l.setValue("absent", "");
  EXPECT_EQ(l.count(), before - 1);
}

TEST(StringList, SortIgnoresCaseAndIsStable) {
  // The sort ignores case and keeps equal items in input order, so "b" stays before "B". "Ä" ends
  // up last.
  TStrings l("b\nB\na\nÄ\nC");
  l.sort();
  EXPECT_EQ(l.text(), "a\r\nb\r\nB\r\nC\r\nÄ\r\n");
  // Inserting at 0 pushes "a" to index 1, so del(1) removes "a" and "b" moves up to index 1.
  l.insert(0, "z");
  l.del(1);
  EXPECT_EQ(l[0], "z");
  EXPECT_EQ(l[1], "b");
  l.del(99);  // out of range: nothing
  EXPECT_EQ(l.count(), 5u);
}

}  // namespace
