// The request object: Doc/ext and parameters as a real client sends them, the order of
// dispatch, and the four stores addressed by letters.
#include "server/listener.h"
#include "server/session.h"
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhttp.h"
#include "tests/support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string bodyOf(const std::string& raw) {
  auto p = raw.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : raw.substr(p + 4);
}

class WebResTest : public ::testing::Test {
 protected:
  TestServer ts;
};

TEST_F(WebResTest, DocAndExtFromTheRequestPath) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.Res.contentText = wr.Doc + "|" + wr.ext;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  struct Case {
    const char* target;
    const char* expect;
  } cases[] = {
      {"/files", "/files/|"},
      {"/dir/", "/dir/|"},
      {"/", "/|"},
      {"/x.tar.gz", "/x.tar.gz|gz"},
      {"/Pic.JPG", "/Pic.JPG|JPG"},
      {"/a.b/c", "/a.b/c|b/c"},          // "/" does not end the search for the extension
      {"/a.b%5Cc", "/a.b\\c/|"},         // a backslash after the dot: no extension
      {"/a.b:c", "/a.b:c/|"},            // a colon after the dot: no extension
      {"/x.", "/x./|"},
      {"/a%20b.txt?q=1", "/a b.txt|txt"},  // decoded, query not part of it
      {"/%C3%BC.htm", "/\xC3\xBC.htm|htm"},
      {"/100%.txt", "/100%.txt|txt"},    // a lone "%" in the path stays
  };
  for (const Case& c : cases) {
    std::string raw = rawExchange(HttpPort, std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bodyOf(raw), c.expect) << c.target;
  }
}

TEST_F(WebResTest, ParametersAreDecodedValuesFirstFormThenQuery) {
  std::mutex mu;
  std::vector<std::string> lines;
  std::string b, absent, uid, u, latin;
  TestServer::handler() = [&](TWebRes& wr) {
    std::lock_guard lk(mu);
    lines = wr.params.lines();
    b = wr.rParam("b");
    absent = wr.rParam("nothing");
    uid = wr.rParam("uid");
    u = wr.rParam("u");
    latin = wr.rParam("latin");
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  c.get(ts.url("/?a=1&b=&c=x%20y+z&Uid=7&a%20b=%41"));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1", "b=", "c=x y z", "Uid=7", "a%20b=A"}));
    EXPECT_EQ(b, "");
    EXPECT_EQ(absent, "");
    EXPECT_EQ(uid, "7");  // names are found without case
  }
  c.post(ts.url("/?u=query&x=1"), "u=%C3%BC&latin=%E4");
  std::lock_guard lk(mu);
  EXPECT_EQ(u, "\xC3\xBC");       // UTF-8 bytes as the one character
  EXPECT_EQ(latin, "\xC3\xA4");   // bytes that are not UTF-8 read as Windows-1252
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "u=\xC3\xBC");  // form first
  EXPECT_EQ(lines[2], "u=query");
}

TEST_F(WebResTest, DispatchOrderAutoExtAutoSendHandlerTemplate) {
  ts.home.write("html/app.JS", "js-file");
  ts.home.write("html/index.htm", "INDEX {title}");
  std::atomic<int> calls{0};
  TestServer::handler() = [&](TWebRes& wr) {
    ++calls;
    if (wr.rParam("answer") == "1") {
      wr.Res.contentText = "handler:" + wr.Doc + ":" + wr.rVar("title") + ":" + wr.getContentLang("[k]");
      wr.Sended = true;
    }
    wr.wVar("title", "changed in the request");  // must not reach the module's vars
  };
  ts.srv->AutoExt = "css,js";
  ts.srv->setVar("title", "T");
  TStrings lang;
  lang.add("k=Wert");
  ts.srv->setLang(lang);
  ASSERT_TRUE(ts.start());
  HttpClient c;

  // An extension in AutoExt (compared lower-cased) is answered before the handler.
  auto r = c.get(ts.url("/app.JS?answer=1"));
  EXPECT_EQ(r.body, "js-file");
  EXPECT_EQ(calls, 0);

  // The handler answers, with copies of the module's vars and lang.
  r = c.get(ts.url("/page?answer=1"));
  EXPECT_EQ(r.body, "handler:/page/:T:Wert");
  EXPECT_EQ(calls, 1);

  // Unanswered, with a template: the template is sent as a page.
  ts.srv->Template = "TEMPLATE {title} [k]";
  r = c.get(ts.url("/page"));
  EXPECT_EQ(r.body, "TEMPLATE changed in the request Wert");
  EXPECT_EQ(calls, 2);
  ts.srv->Template.clear();

  // AutoSend with Index: a folder path without parameters gets the page folder's index.
  ts.srv->AutoSend = true;
  ts.srv->Index = "index.htm";
  r = c.get(ts.url("/docs/"));
  EXPECT_EQ(r.body, "INDEX T");
  EXPECT_EQ(calls, 2);
  // With parameters and a handler installed, the handler has the request.
  r = c.get(ts.url("/docs/?answer=1"));
  EXPECT_EQ(r.body, "handler:/docs/:T:Wert");
  EXPECT_EQ(calls, 3);

  // Debug writes each request's path to the log.
  ts.srv->AutoSend = false;
  ts.srv->Debug = true;
  c.get(ts.url("/debugged?answer=1"));
  EXPECT_NE(ts.logText().find(" 127.0.0.1 /debugged/\r\n"), std::string::npos) << ts.logText();
}

TEST_F(WebResTest, AutoSendWithoutHandlerAnswersEvenWithParameters) {
  ts.home.write("html/index.htm", "INDEX");
  ts.srv->AutoSend = true;
  ts.srv->Index = "index.htm";
  ASSERT_TRUE(ts.srv->Start());  // no handler was ever installed
  HttpClient c;
  EXPECT_EQ(c.get(ts.url("/?a=1")).body, "INDEX");
}

// The stores, on an object made without a listener.
class StoresTest : public ::testing::Test {
 protected:
  StoresTest() {
    initServerPaths();
    req.remoteIP = "127.0.0.1";
    req.charSet = "utf-8";
    session = std::make_shared<TSession>();
    session->id = newSessionId();
  }
  std::unique_ptr<TWebRes> make(const std::string& params = "", bool withSession = true) {
    req.unparsedParams = params;
    return std::make_unique<TWebRes>(req, res, withSession ? session : nullptr, nullptr);
  }
  TempHome home;
  TRequestInfo req;
  TResponseInfo res;
  SessionPtr session;
};

TEST_F(StoresTest, WriteAndReadByLetters) {
  auto wr = make();
  // An empty value still leaves the name, at the end, and reads as the default.
  wr->wVar("x", "", false, "v");
  EXPECT_EQ(wr->vars.text(), "x=\r\n");
  EXPECT_EQ(wr->rVar("x", "d", "v"), "d");

  // "+" switches to appending for the letters after it.
  wr->vars.add("a=1");
  wr->wSession("a", "S");
  wr->wVar("a", "2", false, "+vs");
  EXPECT_EQ(wr->rVar("a", "", "v"), "12");
  EXPECT_EQ(wr->rSession("a"), "S2");
  wr->wVar("a", "3", true, "v-s");
  EXPECT_EQ(wr->rVar("a", "", "v"), "123");
  EXPECT_EQ(wr->rSession("a"), "3");

  // Lookup order follows the letters; the first non-empty value wins.
  wr->wSession("only", "fromSession");
  wr->wVar("both", "fromVars");
  wr->wSession("both", "fromSession");
  EXPECT_EQ(wr->rVar("only", "def", "vs"), "fromSession");
  EXPECT_EQ(wr->rVar("both", "def", "vs"), "fromVars");
  EXPECT_EQ(wr->rVar("both", "def", "sv"), "fromSession");
  EXPECT_EQ(wr->rVar("none", "def", "vs"), "def");
  EXPECT_EQ(wr->rVar("both", "def", "xyz"), "def");

  // A write replaces the whole line, name included.
  wr->vars.add("Title=X");
  wr->wVar("title", "Y");
  EXPECT_NE(wr->vars.indexOf("title=Y"), -1);
  EXPECT_EQ(wr->vars.indexOf("Title=X"), -1);

  // copyVar: from the first letter's store to the others.
  wr->wSession("uid", "alice");
  EXPECT_EQ(wr->copyVar("uid", "sv"), "alice");
  EXPECT_EQ(wr->rVar("uid", "", "v"), "alice");
  EXPECT_EQ(wr->copyVar("uid", ""), "");
  EXPECT_EQ(wr->copyVar("uid", "s"), "alice");
}

TEST_F(StoresTest, ParametersMessagesAndAddVars) {
  auto wr = make("n=1&m=2");
  wr->wParam("n", "");
  EXPECT_EQ(wr->params.text(), "m=2\r\nn=\r\n");
  wr->wParam("M", "3");
  EXPECT_EQ(wr->rParam("m"), "3");

  wr->addMsg("one");
  wr->addMsg("two");
  wr->addErr("bad");
  EXPECT_EQ(wr->Msg, "one<br>two");
  EXPECT_EQ(wr->Err, "bad");

  wr->AddVars(nullptr);
  TStrings blank(" \r\n  \r\n");
  wr->AddVars(&blank);
  EXPECT_TRUE(wr->vars.empty());
  TStrings vs(" a =1\r\n=skip\r\nb=\r\nc=x=y\r\n");
  wr->AddVars(&vs);
  EXPECT_EQ(wr->rVar("a"), "1");
  EXPECT_EQ(wr->rVar("c"), "x=y");
  EXPECT_NE(wr->vars.indexOf("b="), -1);
  EXPECT_EQ(wr->vars.indexOf("=skip"), -1);
}

TEST_F(StoresTest, SessionWritesAndNoSession) {
  auto wr = make();
  wr->wSession("k", "v");
  wr->wSession("k", "w", true);
  EXPECT_EQ(wr->rSession("K"), "vw");
  wr->wSession("k", "");
  EXPECT_EQ(session->content.indexOfName("k"), -1);
  wr->wSession("gone", "1");
  wr->clearSession();
  EXPECT_TRUE(session->content.empty());

  auto none = make("", false);
  none->wSession("k", "v");
  EXPECT_EQ(none->rSession("k"), "");
  none->wVar("z", "1", false, "sv");
  EXPECT_EQ(none->rVar("z", "", "sv"), "1");
  none->NewSession();  // nothing to renew
}

TEST_F(StoresTest, NewSessionKeepsContentUnderANewId) {
  session->content.add("uid=bob");
  session->content.add("clip=a;b");
  std::string old = session->id;
  auto wr = make();
  wr->NewSession();
  EXPECT_NE(session->id, old);
  EXPECT_EQ(session->id.size(), 32u);
  EXPECT_EQ(session->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(wr->rSession("uid"), "bob");
  EXPECT_EQ(wr->rSession("clip"), "a;b");
  ASSERT_EQ(res.cookies.size(), 1u);
  EXPECT_EQ(res.cookies[0], "IDHTTPSESSIONID=" + session->id + "; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(req.cookies.back(), "IDHTTPSESSIONID=" + session->id);
}

TEST_F(StoresTest, Md5Hex) {
  EXPECT_EQ(md5Hex(""), "");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(StoresTest, MultipartBoundaryIsTakenFromTheContentType) {
  req.contentType = "multipart/form-data; boundary=\" abc123 \"";
  auto wr = make();
  EXPECT_EQ(wr->Boundary, "--abc123");
  EXPECT_NE(wr->UpFiles, nullptr);
  req.contentType = "Multipart/form-data; Boundary=x";  // both words are case-sensitive
  auto other = make();
  EXPECT_EQ(other->UpFiles, nullptr);
  EXPECT_EQ(other->TempPath, home.path() + "tmp/");
  EXPECT_EQ(other->DocPath, home.path() + "html");
}

}  // namespace
