// File delivery: path resolution and confinement, file and built-in answers with their
// content type and Content-Disposition, the not-found page, the MIME table.
#include "server/mime.h"
#include "tests/pages_fixture.h"
#include "util/resources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace pagestest;

namespace {

// Store entries are keyed by upper-case names with "/" and "." turned into "_". As the tests show,
// "/STYLE.CSS" maps to STYLE_CSS and "/img/top.jpg" maps to IMG_TOP_JPG. sizeof - 1 drops the
// literal's terminating zero, so STYLE_CSS is 15 bytes.
const unsigned char kStyle[] = "body{color:red}";
const unsigned char kOutside[] = "store entry";
const ResEntry kStore[] = {
    {"STYLE_CSS", kStyle, sizeof kStyle - 1},
    {"IMG_TOP_JPG", kOutside, sizeof kOutside - 1},
};

struct Files : ::testing::Test {
  Server srv;
  // The store is installed before every test, so the fallback lookups below find these two
  // entries.
  void SetUp() override { setResourceStore(kStore); }
};

// getFileName joins the request path onto the given folder, or onto the page folder when that is
// empty, and normalizes "." and "..". chkPath reports whether the result stays inside that folder.
TEST_F(Files, RequestPathsResolveBelowTheirFolder) {
  DirectReq r(*srv.ws, "/docs/");
  // html has no trailing "/", so "../html" resolves to exactly this string and still counts as
  // inside.
  const std::string html = srv.html();  // no trailing "/"
  const std::string home = srv.home.path();
  // fn is the request path, path the base folder (empty for the page folder), full the expected
  // resolved name, and inside the expected chkPath answer. A backslash is treated as a separator.
  // "html2" shares a prefix with "html" yet is outside. Case differs in "HTML", so it is outside.
  // A name with an embedded NUL resolves to an empty string.
  struct Case {
    std::string fn, path, full;
    bool inside;
  } cases[] = {
      {"/a/b.txt", "", html + "/a/b.txt", true},
      {"a/./b/../c.txt", "", html + "/a/c.txt", true},
      {"/etc/passwd", "", html + "/etc/passwd", true},  // a request path is never absolute
      {"", "", html + "/docs/", true},                   // empty means Doc
      {"/", "", html + "/", true},
      {"/../secret.txt", "", home + "secret.txt", false},
      {"a/../../x", "", home + "x", false},
      {"\\..\\secret.txt", "", home + "secret.txt", false},  // "\" separates
      {"..\\html2\\x.css", "", home + "html2/x.css", false},  // sibling sharing the prefix
      {"../html", "", html, true},
      {"../HTML/x", "", home + "HTML/x", false},  // exact comparison
      {"/x", "/srv/files/", "/srv/files/x", true},
      {"/../files2/x", "/srv/files", "/srv/files2/x", false},
      {"sub/", "/srv/files", "/srv/files/sub/", true},
      {std::string("a\0b", 3), "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r->getFileName(c.fn, c.path), c.full) << c.fn;
    EXPECT_EQ(r->chkPath(c.fn, c.path), c.inside) << c.fn;
  }
  // getFullName normalizes an absolute name as given and puts a relative one under the page
  // folder.
  EXPECT_EQ(r->getFullName("/srv/a/../b"), "/srv/b");
  EXPECT_EQ(r->getFullName("rel.txt"), html + "/rel.txt");
}

// The first request proves that a file under the page folder is served. Each encoded, doubled or
// backslash form of "..", and each NUL, must then fail to return either file outside the folder.
TEST_F(Files, NoRequestPathReachesAFileOutsideItsFolder) {
  srv.home.write("secret.txt", "SECRET-OUTSIDE");
  srv.home.write("html2/x.css", "SECRET-SIBLING");
  srv.home.write("html/ok.txt", "inside");
  srv.start([](TWebRes& wr) { wr.sendFileRes(); });
  EXPECT_NE(rawExchange(srv.port, "GET /ok.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("inside"),
            std::string::npos);
  const char* paths[] = {
      "/../secret.txt",      "/%2e%2e/secret.txt",  "/%2E%2E%2Fsecret.txt", "/..%2fsecret.txt",
      "/..%5csecret.txt",    "/..\\secret.txt",     "/a/../../secret.txt",  "/%2e%2e/html2/x.css",
      "/../html2/x.css",     "/secret.txt%00.css",  "/%00/../../secret.txt", "//../secret.txt",
      "/./.././secret.txt",
  };
  for (const char* p : paths) {
    std::string answer = rawExchange(srv.port, std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.find("SECRET-"), std::string::npos) << p;
    // A non-empty answer for every path shows the server kept answering after each request.
    EXPECT_FALSE(answer.empty()) << p;  // the server answered (and is still there)
  }
}

TEST_F(Files, FileAnswerCarriesTypeDispositionAndExactLength) {
  // 3 MiB + 17 bytes is not a multiple of a block size. The pattern i*7 + i/1024 depends on the
  // position, so bytes sent out of order or repeated would not compare equal.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1024);
  srv.home.write("html/docs/report.pdf", big);
  srv.home.write("files/data.bin", "download me");
  srv.home.write("files/we\"ird\\ name ä.txt", "odd");
  srv.home.write("files/x\r\nSet-Cookie: evil=1.txt", "crlf");
  const std::string files = srv.home.path() + "files/";
  srv.start([files](TWebRes& wr) {
    std::string f = wr.rParam("f");
    // Setting the content type to application/octetstream before sending makes the disposition
    // "attachment; filename=..." instead of a bare filename.
    if (wr.rParam("get") == "1") wr.Res.contentType = "application/octetstream";
    if (f.empty())
      wr.sendFileRes();
    else
      wr.sendFile(files + f, true);
  });
  HttpClient c;
  auto a = c.get(srv.url("/docs/report.pdf"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, big);
  EXPECT_EQ(a.header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(a.header("Content-Type"), "application/pdf");
  // A page-folder file sent by sendFileRes carries just the quoted base name, with no filename*
  // part.
  EXPECT_EQ(a.header("Content-Disposition"), "filename=\"report.pdf\"");

  auto g = c.get(srv.url("/?f=data.bin&get=1"));
  EXPECT_EQ(g.body, "download me");
  EXPECT_EQ(g.header("Content-Type").rfind("application/octetstream", 0), 0u);
  EXPECT_EQ(g.header("Content-Disposition"), "attachment; filename=\"data.bin\"");

  auto w = c.get(srv.url("/?f=we%22ird%5C%20name%20%C3%A4.txt"));
  EXPECT_EQ(w.body, "odd");
  EXPECT_EQ(w.header("Content-Type").rfind("text/plain", 0), 0u);
  // The quote and the backslash are escaped with a backslash inside the quoted filename. For this
  // name a filename* form in UTF-8 percent encoding is added; the plain names above get none.
  EXPECT_EQ(w.header("Content-Disposition"),
            "filename=\"we\\\"ird\\\\ name \xC3\xA4.txt\"; filename*=UTF-8''we%22ird%5C%20name%20%C3%A4.txt");

  auto x = c.get(srv.url("/?f=x%0D%0ASet-Cookie:%20evil=1.txt"));
  EXPECT_EQ(x.body, "crlf");
  EXPECT_EQ(x.header("Set-Cookie").find("evil"), std::string::npos);
  // CR and LF are dropped from the name, so the header stays one line and no Set-Cookie header
  // reaches the client.
  EXPECT_EQ(x.header("Content-Disposition"), "filename=\"xSet-Cookie: evil=1.txt\"");
}

// A name missing from the page folder is served from the store, with the type taken from the
// extension and the exact length. Once the folder holds the file, the folder copy wins.
TEST_F(Files, StoreEntriesServeWhenThePageFolderLacksTheFile) {
  srv.start([](TWebRes& wr) { wr.sendFileRes(); });
  HttpClient c;
  auto s = c.get(srv.url("/STYLE.CSS"));
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "body{color:red}");
  EXPECT_EQ(s.header("Content-Type").rfind("text/css", 0), 0u);
  EXPECT_EQ(s.header("Content-Disposition"), "filename=\"STYLE.CSS\"");
  EXPECT_EQ(s.header("Content-Length"), "15");
  EXPECT_EQ(c.get(srv.url("/img/top.jpg")).body, "store entry");

  srv.home.write("html/style.css", "from the folder");
  EXPECT_EQ(c.get(srv.url("/style.css")).body, "from the folder");
}

TEST_F(Files, NotFoundPageAndEntriesThatAreNotFiles) {
  ::mkdir((srv.html()).c_str(), 0755);
  ::mkdir((srv.html() + "/dir.css").c_str(), 0755);
  // A FIFO is an entry that is not a regular file. Like the directory "dir.css", it must get the
  // 404 answer rather than be opened for reading.
  ASSERT_EQ(::mkfifo((srv.html() + "/pipe.txt").c_str(), 0644), 0);
  std::string real = srv.home.write("real.txt", "linked");
  // A symlink inside the page folder that points to a file outside it is followed and served.
  ASSERT_EQ(::symlink(real.c_str(), (srv.html() + "/link.txt").c_str()), 0);  // placed by the operator
  srv.start([](TWebRes& wr) { wr.sendFileRes(); });
  HttpClient c;
  for (const char* p : {"/missing.txt", "/dir.css", "/pipe.txt"}) {
    auto r = c.get(srv.url(p));
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "Not Found") << p;
    EXPECT_EQ(r.header("Content-Disposition"), "") << p;
  }
  EXPECT_EQ(c.get(srv.url("/link.txt")).body, "linked");

  // Once 404.htm exists in the page folder, a missing file gets its contents sent raw with status
  // 404.
  srv.home.write("html/404.htm", "<p>gone {title} [x]</p>");
  auto r = c.get(srv.url("/missing.txt"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "<p>gone {title} [x]</p>");  // raw, no placeholders filled
}

// mimeTypeFromFile looks at the last extension without regard to case. A dot in a folder name does
// not count, and unknown or missing extensions fall back to application/octet-stream.
TEST(Mime, TableWithFallback) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.htm", "text/html"},  {"A.HTML", "text/html"},       {"x/y.css", "text/css"},
      {"p.PNG", "image/png"},  {"p.jpg", "image/jpeg"},       {"a.b.gif", "image/gif"},
      {"d.pdf", "application/pdf"}, {"noext", "application/octet-stream"},
      {"x.unknownextension", "application/octet-stream"}, {"dir.d/noext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mimeTypeFromFile(c.name), c.type) << c.name;
}

}  // namespace
