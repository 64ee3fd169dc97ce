// Whole-file reading, built-in entries, streams, pattern search and stream-to-file copy.
#include "tests/support/testhome.h"
#include "util/files.h"
#include "util/resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Valid UTF-8 is returned as is. Bytes that are not valid UTF-8 are read as Latin-1, so 0xFC 0xDF
// become ü and ß, and the lone 0xC3 of "\xC3(" becomes Ã. A byte order mark stays in the text.
// loadBytes returns the raw bytes in every case.
TEST(LoadFiles, LoadTextChoosesTheEncoding) {
  TempHome home;
  struct Case { std::string bytes, text; };
  const std::vector<Case> cases = {
      {"Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
      {"Gr\xFC\xDF" "e", "Grüße"},
      {"\xC3(", "Ã("},
      {"", ""},
      {"\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string f = home.write("t" + std::to_string(i) + ".txt", cases[i].bytes);
    EXPECT_EQ(loadText(f), cases[i].text) << i;
    EXPECT_EQ(loadBytes(f), cases[i].bytes) << i;
  }
  // A missing file or folder, or an empty name, gives an empty result rather than an exception.
  EXPECT_EQ(loadText(home.path() + "missing.txt"), "");
  EXPECT_EQ(loadBytes(home.path() + "no/such/dir/x"), "");
  EXPECT_EQ(loadBytes(""), "");
}

TEST(LoadFiles, UnreadableFileThrows) {
  TempHome home;
  home.write("dir/x", "");
  // Naming a folder throws std::system_error. Root can read a file of mode 0, so the
  // unreadable-file checks are skipped for root.
  EXPECT_THROW(loadBytes(home.path() + "dir"), std::system_error);  // a folder is no file
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string f = home.write("locked.txt", "secret");
  ::chmod(f.c_str(), 0);
  EXPECT_THROW(loadBytes(f), std::system_error);
  EXPECT_THROW(loadText(f), std::system_error);
}

TEST(LoadFiles, LargeFileIsReadWhole) {
  TempHome home;
  std::string big(300000, 'x');
  // A letter every 997 bytes marks positions, so a large read that lost or repeated a piece would
  // not compare equal.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::string f = home.write("big.bin", big);
  EXPECT_EQ(loadBytes(f), big);
}

// loadRes turns a name into its entry key by upper-casing it and mapping ".", "/" and "\\" to "_",
// so "css/core.css" finds CSS_CORE_CSS. The key must match whole ("vars.tx" and "vars.txt2" fail),
// and an entry of size 0 gives an empty text.
TEST(Resources, LoadResMapsNamesWithoutCase) {
  static const unsigned char vars[] = {'v', '=', '1'};
  static const unsigned char css[] = {'b', 'o', 'd', 'y'};
  static const std::array<ResEntry, 3> store = {{
      {"VARS_TXT", vars, sizeof vars},
      {"CSS_CORE_CSS", css, sizeof css},
      {"EMPTY_TXT", vars, 0},
  }};
  setResourceStore(store);
  EXPECT_EQ(loadRes("vars.txt"), "v=1");
  EXPECT_EQ(loadRes("VARS.TXT"), "v=1");
  EXPECT_EQ(loadRes("css/core.css"), "body");
  EXPECT_EQ(loadRes("css\\core.css"), "body");
  EXPECT_EQ(loadRes("empty.txt"), "");
  EXPECT_EQ(loadRes("vars.tx"), "");
  EXPECT_EQ(loadRes("vars.txt2"), "");
  EXPECT_EQ(loadRes(""), "");
  std::string_view b;
  // findRes takes the key without mapping but still matches it without case: "vars_txt" finds
  // VARS_TXT.
  EXPECT_TRUE(findRes("vars_txt", b));
  EXPECT_EQ(b, "v=1");
  EXPECT_FALSE(findRes("vars.txt", b));  // findRes applies no mapping
  // An empty store removes every entry, so later lookups find nothing.
  setResourceStore({});
  EXPECT_EQ(loadRes("vars.txt"), "");
}

// A stream that hands out at most a few bytes per read, as a network body may.
class TrickleStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // Each read passes on at most 7 bytes, so streamPos has to cope with reads shorter than it asked
  // for.
  size_t read(void* buf, size_t n) override { return TMemoryStream::read(buf, n < 7 ? n : 7); }
};

std::string filler(size_t n) {
  std::string s(n, '.');
  // The filler uses only the letters a to w, never '-', '<' or '>', so a placed pattern cannot
  // also match elsewhere.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 23);
  return s;
}

TEST(StreamPos, FindsMatchesAtEveryOffsetAroundBlockBoundaries) {
  const std::string pat = "--b";
  // The offsets surround 1024 and 2048, so the three-byte pattern starts before, across and after
  // those block boundaries.
  for (size_t off : {0u, 1u, 1020u, 1021u, 1022u, 1023u, 1024u, 1025u, 2044u, 2045u, 2046u, 2047u, 2048u, 2997u}) {
    std::string data = filler(3000);
    data.replace(off, pat.size(), pat);
    TMemoryStream s(data);
    // The result is the 1-based position of the match (offset + 1), and mode 0 leaves the stream
    // at the match's first byte.
    EXPECT_EQ(streamPos(pat, s, 0), static_cast<int64_t>(off) + 1) << off;
    EXPECT_EQ(s.position(), static_cast<int64_t>(off)) << off;
  }
}

TEST(StreamPos, ModesSetThePosition) {
  std::string data = filler(3000);
  data.replace(1023, 3, "--b");
  struct Case { int32_t mode; int64_t pos; };
  // Starting at 10 with the match at offset 1023: mode -1 returns to the start (10), 0 stops at
  // the match (1023), and 1 stops after it (1023 + 3 = 1026). The result 1024 counts from the
  // stream start, not from 10.
  for (Case c : {Case{-1, 10}, Case{0, 1023}, Case{1, 1026}}) {
    TMemoryStream s(data);
    s.seek(10);
    EXPECT_EQ(streamPos("--b", s, c.mode), 1024);
    EXPECT_EQ(s.position(), c.pos) << c.mode;
  }
}

// Searching starts at the current position. The first match at index 2 gives 3 and mode 1 moves to
// 5; the next at index 7 gives 8 and leaves 10.
TEST(StreamPos, SearchStartsAtTheCurrentPosition) {
  std::string data = "xx--byy--bzz";
  TMemoryStream s(data);
  EXPECT_EQ(streamPos("--b", s, 1), 3);
  EXPECT_EQ(streamPos("--b", s, 1), 8);
  EXPECT_EQ(s.position(), 10);
  EXPECT_EQ(streamPos("--b", s, 1), 0);
  EXPECT_EQ(s.position(), 10);  // no match: back where it started
}

TEST(StreamPos, NoMatchEmptyPatternAndShortStream) {
  TMemoryStream s(filler(5000));
  s.seek(100);
  // With no match, the result is 0 and the position returns to 100. An empty pattern, a stream
  // shorter than the pattern and an empty stream also give 0.
  EXPECT_EQ(streamPos("zzz", s, 0), 0);
  EXPECT_EQ(s.position(), 100);
  EXPECT_EQ(streamPos("", s, 0), 0);
  TMemoryStream shortStream("ab");
  EXPECT_EQ(streamPos("abc", shortStream, 0), 0);
  TMemoryStream empty;
  EXPECT_EQ(streamPos("a", empty, 0), 0);
}

TEST(StreamPos, LongPatternsEndAndMatchAcrossBlocks) {
  // Patterns of 1024 bytes and more (a boundary announced by a client can be that long).
  for (size_t len : {1023u, 1024u, 1025u, 2048u, 5000u}) {
    std::string pat(len, 'p');
    pat.front() = '<';
    pat.back() = '>';
    for (size_t off : {0u, 1u, 1000u, 1023u, 4095u}) {
      // The pattern, up to 5000 bytes, starts at several offsets, 4095 among them; mode 1 leaves
      // the stream just after its last byte (off + len).
      std::string data = filler(off) + pat + filler(3000);
      TMemoryStream s(data);
      EXPECT_EQ(streamPos(pat, s, 1), static_cast<int64_t>(off) + 1) << len << "@" << off;
      EXPECT_EQ(s.position(), static_cast<int64_t>(off + len));
    }
    // A near miss: the pattern less its last byte, then the end.
    std::string data = filler(1500) + pat.substr(0, len - 1);
    TMemoryStream s(data);
    // All but the last byte of the pattern is present, so there is no match, and the position
    // returns to 0.
    EXPECT_EQ(streamPos(pat, s, 0), 0) << len;
    EXPECT_EQ(s.position(), 0);
    // The stream holds only part of the pattern.
    TMemoryStream part(pat.substr(0, len / 2));
    EXPECT_EQ(streamPos(pat, part, 0), 0);
  }
}

TEST(StreamPos, ShortReadsAndFileStreams) {
  std::string data = filler(4000);
  data.replace(2047, 5, "--end");
  TrickleStream t(data);
  // The match at index 2047 is reported as 2048 despite 7-byte reads; on the file stream, mode 1
  // ends at 2047 + 5 = 2052.
  EXPECT_EQ(streamPos("--end", t, 0), 2048);
  TempHome home;
  std::string f = home.write("body.bin", data);
  TFileStream fs(f, TFileStream::Read);
  EXPECT_EQ(streamPos("--end", fs, 1), 2048);
  EXPECT_EQ(fs.position(), 2052);
}

TEST(StreamToFile, CopiesRangesWholeStreamsAndAppends) {
  TempHome home;
  std::string out = home.path() + "out.bin";
  TMemoryStream s("0123456789");
  s.seek(7);
  // A count of -1 copies the whole stream from its start, whatever the position, and returns the
  // byte count.
  EXPECT_EQ(streamToFile(s, out, false, -1), 10);  // whole stream, whatever the position
  EXPECT_EQ(home.read("out.bin"), "0123456789");
  s.seek(2);
  // A positive count copies from the current position and moves it on: 2 plus 3 gives 5. true
  // appends, so "234" follows the earlier ten bytes.
  EXPECT_EQ(streamToFile(s, out, true, 3), 3);
  EXPECT_EQ(home.read("out.bin"), "0123456789234");
  EXPECT_EQ(s.position(), 5);
  // Count 0 with false still truncates the file to empty and keeps it.
  EXPECT_EQ(streamToFile(s, out, false, 0), 0);  // emptied
  EXPECT_TRUE(home.exists("out.bin"));
  EXPECT_EQ(home.read("out.bin"), "");
  EXPECT_EQ(streamToFile(s, home.path() + "new.bin", true, 2), 2);  // append to a missing file creates it
  EXPECT_EQ(home.read("new.bin"), "56");
  s.seek(8);
  // From position 8 only two bytes remain, so 2 is returned rather than 100.
  EXPECT_EQ(streamToFile(s, out, false, 100), 2);  // the stream ends first
  EXPECT_THROW(streamToFile(s, home.path() + "no/dir/x.bin", false, 1), std::system_error);
}

TEST(StreamToFile, FileToFileKeepsBytesExactly) {
  TempHome home;
  std::string data;
  for (int i = 0; i < 200000; ++i) data.push_back(static_cast<char>((i * 131) & 0xFF));
  std::string src = home.write("src.bin", data);
  TFileStream in(src, TFileStream::Read);
  in.seek(1000);
  // 150000 bytes from offset 1000 end at 151000; the -1 copy that follows still writes all 200000
  // bytes from the start.
  EXPECT_EQ(streamToFile(in, home.path() + "part.bin", false, 150000), 150000);
  EXPECT_EQ(home.read("part.bin"), data.substr(1000, 150000));
  EXPECT_EQ(in.position(), 151000);
  EXPECT_EQ(streamToFile(in, home.path() + "all.bin", false, -1), 200000);
  EXPECT_EQ(home.read("all.bin"), data);
}

TEST(Streams, FileStreamModes) {
  TempHome home;
  std::string f = home.path() + "s.bin";
  {
    // Create makes or empties the file, and Append opens it positioned at the end (5), so " you"
    // follows "hello".
    TFileStream c(f, TFileStream::Create);
    c.write("hello", 5);
    c.flush();
    EXPECT_EQ(c.size(), 5);
    c.seek(0);
    char b[5];
    EXPECT_EQ(c.read(b, 5), 5u);
  }
  {
    TFileStream a(f, TFileStream::Append);
    EXPECT_EQ(a.position(), 5);
    a.write(" you", 4);
  }
  EXPECT_EQ(home.read("s.bin"), "hello you");
  // Read and Append throw std::system_error for a missing file; neither mode creates it.
  EXPECT_THROW(TFileStream(home.path() + "missing", TFileStream::Read), std::system_error);
  EXPECT_THROW(TFileStream(home.path() + "missing", TFileStream::Append), std::system_error);
  TMemoryStream m;
  // Writing past the end of a memory stream fills the gap with zero bytes; reading past the end
  // returns 0.
  m.seek(3);
  m.write("x", 1);
  EXPECT_EQ(m.data(), std::string("\0\0\0x", 4));
  char b[4];
  m.seek(10);
  EXPECT_EQ(m.read(b, 4), 0u);
}

}  // namespace
