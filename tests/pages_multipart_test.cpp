// Multipart uploads: parsing of bodies from a real client and of hand-made ones (line
// breaks, block edges, broken bodies), and the saving rules (names, extensions, "(n)",
// exclusive creation, no half-written files).
#include "tests/pages_fixture.h"
#include "util/encoding.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <thread>
#include <tuple>

using namespace pagestest;
namespace fs = std::filesystem;

namespace {

// The tests append their boundary to this prefix to form the request Content-Type.
const std::string kCt = "multipart/form-data; boundary=";

// A hand-made part: a disposition of "form-data; name=..." with an optional filename, and the raw
// bytes of its data.
struct Part {
  std::string disposition;  // without "Content-Disposition: "; empty = header left out
  std::string data;
};

// makeBody joins the parts with the line break br, so the same parts can be built as CR LF or bare
// LF bodies. Each part gets a fixed Content-Type header, and the body ends with "--b--".
std::string makeBody(const std::vector<Part>& parts, const std::string& b, const std::string& br) {
  std::string s;
  for (const auto& p : parts) {
    s += "--" + b + br;
    if (!p.disposition.empty()) s += "Content-Disposition: " + p.disposition + br;
    s += "Content-Type: application/octet-stream" + br + br + p.data + br;
  }
  return s + "--" + b + "--" + br;
}

std::string fileDisp(const std::string& field, const std::string& name) {
  return "form-data; name=\"" + field + "\"; filename=\"" + name + "\"";
}
std::string fieldDisp(const std::string& field) { return "form-data; name=\"" + field + "\""; }

// Bytes come from a seeded mt19937, so the same seed gives the same data on every run.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// The data of UpFiles line i: start and length.
std::pair<int64_t, int64_t> range(const TWebRes& wr, size_t i) {
  // Each UpFiles value is "start;length;name". Only the first two ";" are split, so a name holding
  // ";" such as "a;b.txt" stays whole.
  std::string v = wr.UpFiles->valueFromIndex(i);
  // The second search starts after the first ";", and stoll turns each piece into a byte offset or
  // a length within the body.
  size_t a = v.find(';'), b = v.find(';', a + 1);
  return {std::stoll(v.substr(0, a)), std::stoll(v.substr(a + 1, b - a - 1))};
}

struct Multipart : ::testing::Test {
  Server srv;
  std::string files() const { return srv.home.path() + "files/"; }
  // files/docs exists before every test, since many saves target "/docs/" below the upload root.
  void SetUp() override { fs::create_directories(files() + "docs"); }
  // With spooled set, the body is written to a file and read back through TFileStream; otherwise
  // it stays in memory. This lets each case run through both reading paths. FilePath is the root
  // that SaveUploads resolves its folder argument against.
  std::unique_ptr<DirectReq> parse(const std::string& body, const std::string& boundary, bool spooled = false) {
    std::unique_ptr<TStream> s;
    if (spooled) {
      std::string fn = srv.home.write("tmp/body.bin", body);
      s = std::make_unique<TFileStream>(fn, TFileStream::Read);
    } else {
      s = memBody(body);
    }
    auto r = std::make_unique<DirectReq>(*srv.ws, "/", "", kCt + boundary, std::move(s));
    (*r)->FilePath = files();
    return r;
  }
};

// A real client sends three fields and three file inputs. Field values and file names land in
// params. f3 has neither name nor data and adds nothing. SaveUploads stores the two files under
// files/docs and returns 2.
TEST_F(Multipart, RealClientUploadIsParsedAndSaved) {
  std::string a = "line 1\r\n--not the boundary\r\n" + noise(5000, 1);
  std::string bFile = srv.home.write("src/b.jpg", noise(300 * 1024, 2));
  struct Seen {
    std::mutex m;
    std::string params, upFiles;
  };
  // The handler runs on the listener's thread, so it records what it saw in a static object
  // guarded by the mutex, and the test reads it afterwards.
  static Seen seen;
  srv.start([this](TWebRes& wr) {
    {
      std::lock_guard<std::mutex> g(seen.m);
      seen.params = wr.params.text();
      seen.upFiles = wr.UpFiles ? wr.UpFiles->text() : "<none>";
    }
    wr.FilePath = files();
    // The field fn carries "/docs/", the target folder below FilePath.
    int n = wr.SaveUploads(wr.rParam("fn"));
    wr.SendContent(std::to_string(n) + ":" + wr.Msg);
  });
  HttpClient c;
  auto r = c.postMultipart(srv.url("/"), {{"cmd", "upload"}, {"fn", "/docs/"}, {"t", "Grüße 日本 😀 \xC2\xA0x"}},
                           {{"f1", "a.txt", "", a}, {"f2", "b.jpg", bFile, ""}, {"f3", "", "", ""}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "2:[uploaded]:<br>a.txt<br>b.jpg<br>");
  TStrings params(seen.params);
  EXPECT_EQ(params.values("cmd"), "upload");
  EXPECT_EQ(params.values("fn"), "/docs/");
  EXPECT_EQ(params.values("t"), "Grüße 日本 😀 \xC2\xA0x");  // every character kept
  EXPECT_EQ(params.values("f1"), "a.txt");
  EXPECT_EQ(params.values("f2"), "b.jpg");
  EXPECT_EQ(params.indexOfName("f3"), -1);  // an empty file input gives nothing
  TStrings up(seen.upFiles);
  ASSERT_EQ(up.count(), 2u);
  EXPECT_EQ(up.names(0), "f1");
  // Each UpFiles line ends with ";length;name", so the length must equal the bytes sent: a.size()
  // for a.txt and 300 KiB for b.jpg.
  EXPECT_TRUE(endsWith(up[0], ";" + std::to_string(a.size()) + ";a.txt")) << up[0];
  EXPECT_TRUE(endsWith(up[1], ";" + std::to_string(300 * 1024) + ";b.jpg")) << up[1];
  EXPECT_TRUE(srv.home.read("files/docs/a.txt") == a);
  EXPECT_TRUE(srv.home.read("files/docs/b.jpg") == srv.home.read("src/b.jpg"));
}

// Both line-break styles must give the same result. The preamble is skipped. Field values are
// form-decoded, so "a+b%41" becomes "a bA". The file parameter keeps the full client name, while
// UpFiles keeps only "My File.txt". The blank lines inside the data stay part of it.
TEST_F(Multipart, CrLfAndBareLfBodiesParseAlike) {
  for (std::string br : {"\r\n", "\n"}) {
    std::string data = "x" + br + "y" + br + br + "z";
    std::string body = "preamble" + br +
                       makeBody({{fieldDisp("cmd"), "upload"},
                                 {fieldDisp("name"), "a+b%41"},
                                 {fileDisp("file", "C:\\Users\\x\\My File.txt"), data},
                                 {fieldDisp("after"), "1"}},
                                "Bnd", br);
    auto r = parse(body, "Bnd");
    TWebRes& wr = **r;
    EXPECT_EQ(wr.rParam("cmd"), "upload");
    EXPECT_EQ(wr.rParam("name"), "a bA");
    EXPECT_EQ(wr.rParam("file"), "C:\\Users\\x\\My File.txt");
    EXPECT_EQ(wr.rParam("after"), "1");
    ASSERT_EQ(wr.UpFiles->count(), 1u);
    EXPECT_TRUE(endsWith((*wr.UpFiles)[0], ";My File.txt"));
    auto [start, len] = range(wr, 0);
    // start and length index straight into the body, so the substring must equal the data, break
    // bytes included.
    EXPECT_EQ(body.substr(static_cast<size_t>(start), static_cast<size_t>(len)), data);
  }
}

// The bare LF body goes through the listener. The handler shows the field was parsed and one file
// was saved with its LF kept.
TEST_F(Multipart, BareLfBodyOverTheListener) {
  static std::string got;
  srv.start([this](TWebRes& wr) {
    wr.FilePath = files();
    got = wr.rParam("cmd") + "|" + std::to_string(wr.SaveUploads("/docs/"));
    wr.SendContent("done");
  });
  std::string body = makeBody({{fieldDisp("cmd"), "upload"}, {fileDisp("f", "lf.txt"), "one\ntwo"}}, "QQ", "\n");
  HttpClient c;
  EXPECT_EQ(c.post(srv.url("/"), body, kCt + "QQ").body, "done");
  EXPECT_EQ(got, "upload|1");
  EXPECT_EQ(srv.home.read("files/docs/lf.txt"), "one\ntwo");
}

// The boundary search must find the closing marker wherever it falls against a block edge. marker
// is the break plus "--" plus the boundary, b.size() + 4. For "edge" that is 8, and end steps by
// max(1, 8/16) = 1 through every position from edge-9 to edge+1. For the 1500-byte boundary the
// marker is 1504 bytes, so the step is 94.
TEST_F(Multipart, BoundaryAcrossBlockEdges) {
  const std::string longB(1500, 'b');
  for (const std::string& b : {std::string("edge"), longB}) {
    std::string head = "--" + b + "\r\nContent-Disposition: " + fileDisp("f", "e.bin") + "\r\n\r\n";
    for (size_t edge : {size_t(1024), size_t(4096), size_t(256 * 1024)}) {
      // Data lengths that put the line break + boundary on every position around the edge.
      size_t marker = b.size() + 4;
      // An edge smaller than the headers plus one marker cannot be straddled, which skips 1024 for
      // the long boundary.
      if (edge < head.size() + marker + 1) continue;
      for (size_t end = edge - marker - 1; end <= edge + 1; end += std::max<size_t>(1, marker / 16)) {
        // end is the offset in the body where the data stops, so the data length is end minus the
        // header size.
        std::string data(end - head.size(), 'x');
        std::string body = head + data + "\r\n--" + b + "--\r\n";
        for (bool spooled : {false, true}) {
          auto r = parse(body, b, spooled);
          ASSERT_EQ((*r)->UpFiles->count(), 1u) << edge << " " << end;
          EXPECT_EQ(range(**r, 0), std::make_pair(int64_t(head.size()), int64_t(data.size()))) << edge << " " << end;
        }
      }
    }
  }
}

// A small probe upload learns where a real client's file data starts. The loop then sizes each
// file so its data ends at edge+shift, putting the closing marker just before or on the edge. The
// 2 MiB edge lies above 1 MiB, so that body is spooled by the listener.
TEST_F(Multipart, RealClientBoundaryAcrossBlockEdges) {
  static int64_t start = 0, length = 0;
  static int saved = 0;
  srv.start([this](TWebRes& wr) {
    if (wr.UpFiles && wr.UpFiles->count() == 1) std::tie(start, length) = range(wr, 0);
    wr.FilePath = files();
    saved = wr.SaveUploads("/");
    wr.SendContent("ok");
  });
  HttpClient c;
  c.postMultipart(srv.url("/"), {}, {{"f", "probe.bin", "", "p"}});
  ASSERT_GT(start, 0);
  const int64_t start0 = start;
  for (int64_t edge : {int64_t(1024), int64_t(2048), int64_t(256 * 1024), int64_t(2 * 1024 * 1024)}) {
    for (int64_t shift : {-20, -3, -1, 0}) {
      std::string name = "e" + std::to_string(edge) + "_" + std::to_string(-shift) + ".bin";
      // The part's headers grow with the file name.
      const int64_t head = start0 - int64_t(std::string("probe.bin").size()) + int64_t(name.size());
      std::string data = noise(static_cast<size_t>(edge - head + shift), static_cast<unsigned>(edge + shift));
      // Both are reset so a handler that finds no file cannot pass with the previous request's
      // values.
      start = length = 0;
      c.postMultipart(srv.url("/"), {}, {{"f", name, "", data}});
      EXPECT_EQ(length, int64_t(data.size())) << name;
      EXPECT_EQ(saved, 1) << name;
      EXPECT_TRUE(srv.home.read("files/" + name) == data) << name;
    }
  }
}

// Each broken body must parse without throwing, in memory and spooled, and keep the parts that
// ended before the break. A part without Content-Disposition is skipped. A field over 1 MiB is
// dropped, yet the later "a" is kept. A stray "%" stays literal. A ";" inside a quoted filename
// does not split it.
TEST_F(Multipart, BrokenBodiesEndCleanlyAndKeepEarlierParts) {
  const std::string good = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
  const std::string longB(5000, 'L');
  struct Case {
    const char* what;
    std::string boundary, body, a;
    size_t files;
  } cases[] = {
      {"boundary never in the body", "XYZ", "hello\r\n\r\nworld\r\n--B--\r\n", "", 0},
      {"truncated file part", "B", good + "--B\r\nContent-Disposition: " + fileDisp("f", "t.txt") + "\r\n\r\nabc", "1", 0},
      {"truncated headers", "B", good + "--B\r\nContent-Disposition: form-data; name=\"x", "1", 0},
      {"missing Content-Disposition", "B",
       "--B\r\nContent-Type: text/plain\r\n\r\nlost\r\n" + good + "--B\r\nContent-Disposition: " + fileDisp("f", "k.txt") +
           "\r\n\r\nkept\r\n--B--\r\n",
       "1", 1},
      {"boundary of 5000 bytes", longB,
       "--" + longB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + longB +
           "\r\nContent-Disposition: " + fileDisp("f", "l.txt") + "\r\n\r\nlong\r\n--" + longB + "--\r\n",
       "1", 1},
      {"boundary of 1024 bytes, truncated", std::string(1024, 'M'), "--" + std::string(1024, 'M') + "\r\nContent-Disp", "", 0},
      {"empty body", "B", "", "", 0},
      {"only line breaks", "B", "\r\n\r\n\r\n", "", 0},
      {"no line break at all", "B", std::string(300 * 1024, 'z'), "", 0},
      {"stray percent", "B", "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n100% sure\r\n--B--\r\n", "100% sure", 0},
      {"oversized field, later parts kept", "B",
       "--B\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" + std::string(1024 * 1024 + 1, 'x') + "\r\n" +
           good + "--B--\r\n",
       "1", 0},
      {"semicolon in a quoted name", "B",
       "--B\r\nContent-Disposition: " + fileDisp("f", "a;b.txt") + "\r\n\r\nx\r\n--B--\r\n", "", 1},
  };
  for (const auto& c : cases) {
    for (bool spooled : {false, true}) {
      auto r = parse(c.body, c.boundary, spooled);
      EXPECT_EQ((*r)->rParam("a"), c.a) << c.what;
      EXPECT_EQ((*r)->UpFiles->count(), c.files) << c.what;
    }
  }
  // cases[11] is the semicolon case, so this index must follow the order of the table. Its file
  // saves under the name "a;b.txt".
  auto semi = parse(cases[11].body, "B");
  EXPECT_TRUE(endsWith((*semi->wr->UpFiles)[0], ";a;b.txt"));
  EXPECT_EQ(semi->wr->SaveUploads("/"), 1);
  EXPECT_EQ(srv.home.read("files/a;b.txt"), "x");

  // A multipart content type without any body.
  DirectReq none(*srv.ws, "/", "", kCt + "B", nullptr);
  ASSERT_TRUE(none->UpFiles);
  EXPECT_EQ(none->UpFiles->count(), 0u);
  EXPECT_EQ(none->SaveUploads("/"), 0);
}

// Client names are cut to their last "/" or "\" part. "+" becomes a space and "%" escapes are
// decoded. Some punctuation becomes "_", and text up to a ":" is dropped. ".", "..", a trailing
// "/" and a decoded NUL give no file. "*" admits every extension.
TEST_F(Multipart, SavedNamesFollowTheClientNameRules) {
  struct Case {
    const char* client;
    const char* saved;  // empty: skipped
  } cases[] = {
      {"C:\\Users\\x\\My File.txt", "My File.txt"},
      {"../../evil.exe", "evil.exe"},
      {"..\\..\\win.txt", "win.txt"},
      {"a+b.txt", "a b.txt"},
      {"a%41.txt", "aA.txt"},
      {"a&b'c*d?.txt", "a_b_c_d_.txt"},
      {"x:y.txt", "y.txt"},
      {"<b>.txt", "<b>.txt"},
      {"%2e%2e", ""},
      {"..", ""},
      {".", ""},
      {"dir/", ""},
      {"a%00b.txt", ""},
  };
  std::vector<Part> parts;
  for (const auto& c : cases) parts.push_back({fileDisp("f", c.client), std::string("data of ") + c.client});
  auto r = parse(makeBody(parts, "N", "\r\n"), "N");
  // The capture starts after parsing, so it holds only the lines SaveUploads logs, one "upload: "
  // line with the full path per saved file.
  LogCapture log;
  int n = (*r)->SaveUploads("/docs/", "*");
  std::string msg = "[uploaded]:<br>";
  int expected = 0;
  for (const auto& c : cases) {
    if (!*c.saved) continue;
    ++expected;
    EXPECT_EQ(srv.home.read(std::string("files/docs/") + c.saved), std::string("data of ") + c.client) << c.client;
    EXPECT_NE(log.text().find(std::string("upload: ") + files() + "docs/" + c.saved), std::string::npos) << c.client;
    // Msg lists each saved name HTML-escaped, as "<b>.txt" becomes "&lt;b&gt;.txt".
    msg += htmlEscape(c.saved) + "<br>";
  }
  EXPECT_EQ(n, expected);
  EXPECT_EQ((*r)->Msg, msg);
  EXPECT_NE(msg.find("&lt;b&gt;.txt<br>"), std::string::npos);
  size_t onDisk = 0;
  // Counting regular files shows the skipped names wrote nothing into docs.
  for (auto& e : fs::directory_iterator(files() + "docs")) onDisk += e.is_regular_file();
  EXPECT_EQ(onDisk, size_t(expected));
  EXPECT_FALSE(fs::exists(srv.home.path() + "evil.exe"));
}

// The list is split at commas with surrounding spaces ignored, and matching is case-sensitive, so
// "a.JPG" fails "jpg,png". A trailing comma admits names without an extension. "*" admits
// everything except "-" entries. A list of only "-exe" admits nothing.
TEST_F(Multipart, ExtensionListDecides) {
  struct Case {
    const char* list;
    const char* name;
    bool saved;
  } cases[] = {
      {"jpg,png", "a.JPG", false}, {"jpg,png", "a.jpg", true},  {"jpg,png", "noext", false},
      {"jpg,png,", "noext", true}, {"*,-exe", "x.exe", false},  {"*,-exe", "x.txt", true},
      {"", "any.thing", true},     {"jpg, png", "b.png", true}, {"-exe", "y.txt", false},
  };
  for (const auto& c : cases) {
    // The folder is rebuilt for each case so the existence check sees only this case's file.
    fs::remove_all(files() + "docs");
    fs::create_directories(files() + "docs");
    auto r = parse(makeBody({{fileDisp("f", c.name), "x"}}, "E", "\r\n"), "E");
    EXPECT_EQ((*r)->SaveUploads("/docs/", c.list), c.saved ? 1 : 0) << c.list << " " << c.name;
    EXPECT_EQ(fs::exists(files() + "docs/" + c.name), c.saved) << c.list << " " << c.name;
  }
  // An empty list argument means UploadExt.
  std::string saved = UploadExt;
  UploadExt = "png";
  auto r = parse(makeBody({{fileDisp("f", "u.txt"), "x"}, {fileDisp("f", "u.png"), "x"}}, "E", "\r\n"), "E");
  EXPECT_EQ((*r)->SaveUploads("/docs/"), 1);
  UploadExt = saved;
}

// A taken name gets "(n)" before its extension with the first free n: a.txt and a(1).txt exist, so
// the upload becomes a(2).txt. Symlinks count as taken even when dangling, so l.txt and d.txt get
// "(1)". The outside file stays unchanged and the link target is not created.
TEST_F(Multipart, ExistingNamesGetNumbersAndLinksAreNeverFollowed) {
  srv.home.write("files/docs/a.txt", "old");
  srv.home.write("files/docs/a(1).txt", "old 1");
  srv.home.write("files/docs/noext", "old");
  std::string outside = srv.home.write("outside.txt", "untouched");
  ASSERT_EQ(::symlink(outside.c_str(), (files() + "docs/l.txt").c_str()), 0);
  std::string dangling = srv.home.path() + "created-through-link.txt";
  ASSERT_EQ(::symlink(dangling.c_str(), (files() + "docs/d.txt").c_str()), 0);

  auto r = parse(makeBody({{fileDisp("f", "a.txt"), "new"},
                           {fileDisp("f", "noext"), "n"},
                           {fileDisp("f", "l.txt"), "evil"},
                           {fileDisp("f", "d.txt"), "evil"}},
                          "S", "\r\n"),
                 "S");
  EXPECT_EQ((*r)->SaveUploads("/docs/"), 4);
  EXPECT_EQ((*r)->Msg, "[uploaded]:<br>a(2).txt<br>noext(1)<br>l(1).txt<br>d(1).txt<br>");
  EXPECT_EQ(srv.home.read("files/docs/a.txt"), "old");
  EXPECT_EQ(srv.home.read("files/docs/a(2).txt"), "new");
  EXPECT_EQ(srv.home.read("outside.txt"), "untouched");
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_EQ(srv.home.read("files/docs/l(1).txt"), "evil");

  // A second call saves every part again under fresh names.
  EXPECT_EQ((*r)->SaveUploads("/docs/"), 4);
  EXPECT_EQ(srv.home.read("files/docs/a(3).txt"), "new");
}

// The folder argument is resolved below FilePath. "/../" and "..\\" leave it and save nothing,
// while "/docs/../" normalizes back to the root and saves.
TEST_F(Multipart, TargetFolderStaysBelowTheRoot) {
  auto r = parse(makeBody({{fileDisp("f", "esc.txt"), "x"}}, "R", "\r\n"), "R");
  EXPECT_EQ((*r)->SaveUploads("/../"), 0);
  EXPECT_EQ((*r)->SaveUploads("..\\"), 0);
  EXPECT_FALSE(fs::exists(srv.home.path() + "esc.txt"));
  EXPECT_EQ((*r)->SaveUploads("/docs/../"), 1);
  EXPECT_TRUE(fs::exists(files() + "esc.txt"));
}

TEST_F(Multipart, FailingWriteLeavesNoFile) {
  std::string data = noise(256 * 1024, 9);
  for (bool spooled : {false, true}) {
    auto r = parse(makeBody({{fileDisp("f", "small.txt"), "ok"}, {fileDisp("f", "big.bin"), data}}, "W", "\r\n"), "W",
                   spooled);
    // A 64 KiB file-size limit makes the 256 KiB write fail. SIGXFSZ is ignored so the process
    // gets a write error instead of being killed. Both settings are restored right after the call.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    EXPECT_THROW((*r)->SaveUploads("/docs/"), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The small file written before the failure stays, and no partial big.bin is left behind.
    EXPECT_EQ(srv.home.read("files/docs/small.txt"), "ok");
    EXPECT_FALSE(fs::exists(files() + "docs/big.bin"));
    fs::remove(files() + "docs/small.txt");
  }
}

// Two 3 MiB uploads of "same.bin" arrive at once, so both are spooled. Each must report one saved
// file, one as same.bin and the other as same(1).bin, in either order, with neither overwriting
// the other.
TEST_F(Multipart, ConcurrentUploadsOfOneNameGetTwoFiles) {
  srv.start([this](TWebRes& wr) {
    wr.FilePath = files();
    wr.SendContent(std::to_string(wr.SaveUploads("/docs/")));
  });
  // Bodies above 1 MiB, so the listener spools them to files.
  std::string one(3 * 1024 * 1024, '1'), two(3 * 1024 * 1024, '2');
  std::string r1, r2;
  std::thread t1([&] { HttpClient c; r1 = c.postMultipart(srv.url("/"), {}, {{"f", "same.bin", "", one}}).body; });
  std::thread t2([&] { HttpClient c; r2 = c.postMultipart(srv.url("/"), {}, {{"f", "same.bin", "", two}}).body; });
  t1.join();
  t2.join();
  EXPECT_EQ(r1, "1");
  EXPECT_EQ(r2, "1");
  std::string a = srv.home.read("files/docs/same.bin"), b = srv.home.read("files/docs/same(1).bin");
  EXPECT_TRUE((a == one && b == two) || (a == two && b == one));
}

}  // namespace
