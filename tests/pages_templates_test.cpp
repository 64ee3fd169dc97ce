// Page templates: sources, placeholder filling in list order with two variable passes and
// one language pass, the message box and the page answer.
#include "tests/pages_fixture.h"
#include "util/resources.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace pagestest;

namespace {

// sizeof on a string literal counts its closing NUL, hence the - 1 in each length below.
const unsigned char kIndex[] = "RES index {title}";
const unsigned char kSubA[] = "RES sub a";
const unsigned char kOnlyRes[] = "only in the store";
// Entry names are upper case with "/" and "." turned into "_", which is how rContent looks them up
// in the test on sources.
const ResEntry kStore[] = {
    {"INDEX_HTM", kIndex, sizeof kIndex - 1},
    {"SUB_A_HTM", kSubA, sizeof kSubA - 1},
    {"ONLYRES_HTM", kOnlyRes, sizeof kOnlyRes - 1},
};

struct Templates : ::testing::Test {
  Server srv;
  // The store is installed before each test so every DirectReq sees the three entries.
  void SetUp() override { setResourceStore(kStore); }
};

// onePass is one getContentVar run; sent goes through SendContent's two runs: with b listed before
// a, the first run turns {a} into {b}, which is only filled on the second.
TEST_F(Templates, VariablesFillInListOrderOverTwoPasses) {
  struct Case {
    const char* vars;
    const char* page;
    const char* onePass;
    const char* sent;
  } cases[] = {
      {"a={b}\nb=x", "<{a}>", "<x>", "<x>"},
      {"b=x\na={b}", "<{a}>", "<{b}>", "<x>"},
      {"c=z\nb={c}\na={b}", "<{a}>", "<{b}>", "<{c}>"},  // a chain of three leaves one unfilled
      {"//=1\n#x=2\n*x=3\n;x=4", "{//}{#x}{*x}{;x}", "{//}{#x}{*x}{;x}", "{//}{#x}{*x}{;x}"},
      {"Title=A\ntitle=b", "{Title}{title}", "Ab", "Ab"},
      {"x=", "[{x}]{nope}", "[]{nope}", "[]{nope}"},
      {" sp = v ", "{sp}", " v ", " v "},
  };
  for (const auto& c : cases) {
    DirectReq r(*srv.ws, "/p.htm");
    // The same list is loaded again before the second half of each case.
    r->vars.setText(c.vars);
    EXPECT_EQ(r->getContentVar(c.page, &r->vars), c.onePass) << c.vars;
    r->vars.setText(c.vars);
    // An existing MsgBox entry is kept as it is (see the message box test), so it stays empty
    // here.
    r->vars.add("MsgBox=");
    // The names starting with //, #, * and ; are never filled, names match case-sensitively, an
    // empty value fills with nothing, unknown names stay, and " sp " matches {sp} while its value
    // keeps its spaces.
    EXPECT_TRUE(r->SendContent(c.page));
    EXPECT_EQ(r.res.contentText, c.sent) << c.vars;
  }
}

TEST_F(Templates, LanguagePassRunsOnceAfterTheVariables) {
  DirectReq r(*srv.ws, "/p.htm");
  r->vars.setText("MsgBox=\nv=[greet] {w}\nw=[deep]");
  r->lang.setText("greet=Hello\n#v=1\ndeep=[greet]\nGreet=no");
  // {v} becomes "[greet] [deep]" after both variable runs; the one language run then fills [greet]
  // and [deep], but the "[greet]" that deep brings in is not filled again.
  ASSERT_TRUE(r->SendContent("{v}|[#v]|[Greet]|[none]"));
  // [greet] inside a value is filled; the language text of deep holds a key that stays.
  EXPECT_EQ(r.res.contentText, "Hello [greet]|1|no|[none]");
  EXPECT_EQ(r.res.contentType, "text/html");
}

TEST_F(Templates, MessageBoxShowsErrorsThenMessages) {
  DirectReq r(*srv.ws, "/");
  r->lang.setText("e_login=Error login");
  r->addErr("[e_login]");
  r->addMsg("saved");
  r->addMsg("twice");
  ASSERT_TRUE(r->SendContent("{MsgBox}{content}"));
  // Errors come first with their language keys filled, several messages are joined by <br>, and
  // the unknown {content} stays.
  EXPECT_EQ(r.res.contentText,
            "<div class=\"err alert alert-danger\">Error login</div>"
            "<div class=\"msg alert alert-success\">saved<br>twice</div>{content}");

  DirectReq own(*srv.ws, "/");
  // A MsgBox value set by the page wins over the box built from errors.
  own->wVar("MsgBox", "mine");
  own->addErr("hidden");
  ASSERT_TRUE(own->SendContent("{MsgBox}"));
  EXPECT_EQ(own.res.contentText, "mine");
}

TEST_F(Templates, FirstAnswerWins) {
  DirectReq r(*srv.ws, "/");
  EXPECT_TRUE(r->SendContent("first"));
  // Once a request is answered, SendContent returns false and leaves the first text in place.
  EXPECT_FALSE(r->SendContent("second"));
  EXPECT_EQ(r.res.contentText, "first");
}

TEST_F(Templates, SourcesFileThenStoreThenSections) {
  srv.home.write("html/index.htm", "FILE index");
  srv.home.write("secret.htm", "outside the page folder");
  DirectReq r(*srv.ws, "/");
  EXPECT_EQ(r->rContent("index.htm"), "FILE index");         // the file wins
  // The second argument picks the sources; "r" asks only the store.
  EXPECT_EQ(r->rContent("index.htm", "r"), "RES index {title}");  // store only
  EXPECT_EQ(r->rContent("/sub/a.htm"), "RES sub a");          // "/" becomes "_"
  EXPECT_EQ(r->rContent("ONLYRES.HTM"), "only in the store");  // names without case
  EXPECT_EQ(r->rContent("missing.htm"), "");
  EXPECT_EQ(r->rContent(""), "");
  EXPECT_EQ(r->rContent("/"), "");
  // A template name never reads a file outside the page folder.
  EXPECT_EQ(r->rContent("../secret.htm", "f"), "");
  EXPECT_EQ(r->rContent("/../secret.htm", "f"), "");

  TStrings sections("[page.htm]\r\nline 1\r\nline 2\r\n[other]\r\nx");
  r->Contents = &sections;
  // The leading "/" is dropped to find the [page.htm] section; its lines are joined with CRLF,
  // without a trailing one.
  EXPECT_EQ(r->rContent("/page.htm", "rl"), "line 1\r\nline 2");
  EXPECT_EQ(r->rContent("index.htm", "r"), "");  // with sections the store is not asked
  r->Contents = nullptr;

  r->wVarContent("content", "sub/a.htm");
  // The third argument appends to the variable instead of replacing it.
  r->wVarContent("content", "index.htm", true);
  EXPECT_EQ(r->rVar("content"), "RES sub aFILE index");
}

TEST_F(Templates, SendChoosesPageFileOrSystemError) {
  srv.home.write("html/x.css", "body{}");
  srv.home.write("html/page.htm", "<p>{v}</p>");
  srv.home.write("html2/y.htm", "sibling");
  {
    // A path that leaves the page folder is refused with "system error" and Send returns false.
    DirectReq r(*srv.ws, "/../html2/y.htm");
    EXPECT_FALSE(r->Send());
    EXPECT_EQ(r.res.contentText, "system error");
  }
  {
    DirectReq r(*srv.ws, "/page.htm");
    r->vars.setText("v=filled\nMsgBox=");
    EXPECT_TRUE(r->Send());
    EXPECT_EQ(r.res.contentText, "<p>filled</p>");
  }
  {
    // A non-template file is sent as a stream with a type taken from its suffix.
    DirectReq r(*srv.ws, "/x.css");
    EXPECT_TRUE(r->Send());
    EXPECT_EQ(r.res.contentType, "text/css");
    ASSERT_TRUE(r.res.contentStream);
  }
}

TEST_F(Templates, PagesOverTheListenerAreReadOnEveryRequest) {
  // Variables and language set on the server apply to every request.
  srv.ws->setVars(TStrings("title=T1\ncontent=<b>{title}</b>\nMsgBox="));
  srv.ws->setLang(TStrings("hi=Hallo"));
  srv.home.write("html/index.htm", "<h1>{title}</h1>[hi]{MsgBox}{content}");
  srv.start([](TWebRes& wr) {
    if (wr.rParam("msg") != "") wr.addMsg(wr.rParam("msg"));
    wr.SendContent();
  });
  HttpClient c;
  auto a = c.get(srv.url("/?msg=ok"));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_EQ(a.body, "<h1>T1</h1>Hallo<div class=\"msg alert alert-success\">ok</div><b>T1</b>");

  // The file is read again on the next request, so the change shows at once.
  srv.home.write("html/index.htm", "changed {title}");
  EXPECT_EQ(c.get(srv.url("/")).body, "changed T1");

  // No file: the built-in entry serves.
  std::remove((srv.html() + "/index.htm").c_str());
  EXPECT_EQ(c.get(srv.url("/")).body, "RES index T1");
}

}  // namespace
