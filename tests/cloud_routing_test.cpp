// Request routing through a real listener: the order of the steps (thumbnail, static
// file, ban, help, link, login, logout, info), the ban text, the help page, the
// information page after a login in the same request, and the layout links between
// HTTP and HTTPS.
#include "tests/support/cloudfixture.h"

#include "util/files.h"

namespace {

const char* kForm = "name=\"Uid\"";
const char* kBan = "Temporarily banned for too many failed login attempts";

class RoutingTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    home.write("users.txt", "bob=" + hashPassword("Secret1") + "\r\n");
    ASSERT_TRUE(startServer());
  }

  void banAddress() {
    for (int i = 0; i < 11; ++i) {
      HttpClient c;
      postLogin(c, "bob", "wrong");
    }
  }
};

TEST_F(RoutingTest, ThumbnailComesBeforeStaticFiles) {
  // The same path names a file below the page folder and a picture of bob's.
  home.write("html/tn/pic.png", "STATIC");
  home.write("files/bob/pic.png", loadRes("lock.png"));
  HttpClient visitor;
  EXPECT_EQ(visitor.get(url("/tn/pic.png")).body, "STATIC");
  HttpClient user;
  postLogin(user, "bob", "Secret1");
  HttpResult r = user.get(url("/tn/pic.png"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.substr(0, 4), "\x89PNG");
  // A thumbnail outside bob's folder is not found.
  home.write("files/secret.png", loadRes("lock.png"));
  EXPECT_EQ(user.get(url("/tn/../secret.png")).body.find("\x89PNG"), std::string::npos);
  EXPECT_EQ(user.get(url("/tn/%2E%2E/secret.png")).body.find("\x89PNG"), std::string::npos);
  // A visitor's thumbnail path is a static path: not found.
  HttpClient other;
  EXPECT_EQ(other.get(url("/tn/a.jpg")).status, 404);
}

TEST_F(RoutingTest, BannedAddressGetsBareTextButStaticFiles) {
  banAddress();
  HttpClient c;
  for (const char* path : {"/", "/help", "/info/", "/?linkid=abc", "/?cmd=logout"}) {
    HttpResult r = c.get(url(path));
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, kBan) << path;
  }
  HttpResult css = c.get(url("/style.css"));
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, loadRes("style.css"));
}

TEST_F(RoutingTest, HelpComesBeforeLinksAndLogin) {
  HttpClient visitor;
  HttpResult r = visitor.get(url("/help?linkid=nothing"));
  EXPECT_NE(r.body.find("Tessaro Help"), std::string::npos);
  EXPECT_NE(r.body.find("<a href=\"/\">Login</a>"), std::string::npos);
  EXPECT_EQ(r.body.find("Logout"), std::string::npos);
  EXPECT_EQ(r.body.find(kForm), std::string::npos);

  HttpClient user;
  postLogin(user, "bob", "Secret1");
  HttpResult u = user.get(url("/help/"));
  EXPECT_NE(u.body.find("Tessaro Help"), std::string::npos);
  EXPECT_NE(u.body.find("Logout [bob]"), std::string::npos);
}

TEST_F(RoutingTest, LinkComesBeforeLogin) {
  HttpClient visitor;
  HttpResult r = visitor.get(url("/?linkid=nothing"));
  EXPECT_EQ(r.body.find(kForm), std::string::npos);
  HttpResult page = visitor.get(url("/any/path/"));
  EXPECT_NE(page.body.find(kForm), std::string::npos);
}

TEST_F(RoutingTest, InfoAfterLoginInTheSameRequest) {
  HttpClient c;
  HttpResult before = c.get(url("/info/"));
  EXPECT_NE(before.body.find(kForm), std::string::npos);
  EXPECT_EQ(before.body.find("SessionID"), std::string::npos);

  HttpResult r = postLogin(c, "bob", "Secret1", "/info/");
  EXPECT_NE(r.body.find("Signed in: bob"), std::string::npos);
  EXPECT_NE(r.body.find("SessionID"), std::string::npos);
  EXPECT_NE(r.body.find("uid=bob"), std::string::npos);
  EXPECT_EQ(r.body.find("Secret1"), std::string::npos);  // the typed password is not shown
  // Every page request of the session counts.
  HttpResult again = c.get(url("/info/"));
  EXPECT_NE(again.body.find("Session_Ct=3"), std::string::npos) << again.body;
  EXPECT_EQ(again.body.find("Signed in"), std::string::npos);
}

TEST_F(RoutingTest, NoLayoutLinkWithoutHttps) {
  HttpClient c;
  HttpResult r = c.get(url("/"));
  EXPECT_EQ(r.body.find("Layout:"), std::string::npos);
  EXPECT_EQ(r.body.find("lock.png"), std::string::npos);
}

TEST_F(RoutingTest, HostHeaderIsEscapedInPages) {
  SslPort = 1;  // a layout link needs an HTTPS port
  HttpClient c;
  HttpResult r = c.get(url("/"), {"Host: {content}[login]\"<b>:80"});
  EXPECT_NE(r.body.find("href=\"https://&#123;content}&#91;login]&quot;&lt;b&gt;:1\""), std::string::npos) << r.body;
}

class HttpsLayoutTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    ASSERT_TRUE(makeTestCertificate(home.path() + "crt"));
    sslPort = freeLoopbackPort();
    extraIni = "LangId=en\r\nSSLPort=" + std::to_string(sslPort) + "\r\nTitle=\"My Cloud\"\r\n";
    ASSERT_TRUE(startServer());
  }
};

TEST_F(HttpsLayoutTest, LinksBetweenHttpAndHttpsAndLockMark) {
  HttpClient c;
  HttpResult plain = c.get(url("/"));
  EXPECT_NE(plain.body.find("Layout: <a href=\"https://127.0.0.1:" + std::to_string(sslPort) + "\">Secure</a>, "),
            std::string::npos)
      << plain.body;
  EXPECT_NE(plain.body.find(">My Cloud</h1>"), std::string::npos);
  EXPECT_EQ(plain.body.find("lock.png"), std::string::npos);

  HttpResult tls = c.get(surl("/"));
  ASSERT_EQ(tls.status, 200) << tls.error;
  EXPECT_NE(tls.body.find("<img src=\"lock.png\" alt=\"Secure\" border=\"0\"> My Cloud</h1>"), std::string::npos)
      << tls.body;
  EXPECT_NE(tls.body.find("Layout: <a href=\"http://127.0.0.1:" + std::to_string(port) + "\">Normal</a>, "),
            std::string::npos);
  // The help page gets the same layout on HTTPS.
  HttpResult help = c.get(surl("/help"));
  EXPECT_NE(help.body.find("Normal</a>"), std::string::npos);
}

class GermanTest : public CloudFixture {};

TEST_F(GermanTest, DefaultLanguageIsGerman) {
  extraIni = "LangId=EN\r\n";  // only "de" and "en" as written count
  ASSERT_TRUE(startServer());
  EXPECT_EQ(WebUnit->LangId, "de");
  HttpClient c;
  HttpResult help = c.get(url("/help"));
  EXPECT_NE(help.body.find("Hilfe zur Tessaro"), std::string::npos);
  HttpResult form = c.get(url("/"));
  EXPECT_NE(form.body.find("value=\"Anmelden\""), std::string::npos);
  HttpResult bad = postLogin(c, "x", "y");
  EXPECT_NE(bad.body.find("Anmeldung falsch"), std::string::npos);
}

}  // namespace
