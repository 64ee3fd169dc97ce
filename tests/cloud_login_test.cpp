// Login and logout through a real listener: names without case, passwords with case
// (hashed and plain), the failure count of the session and of the address, the login
// numbers, bad input, and the body limit that only a logged-in user lifts.
#include "tests/support/cloudfixture.h"

#include "util/encoding.h"

#include <thread>

namespace {

const char* kForm = "name=\"Uid\"";
const char* kErr = "Error login";

class LoginTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    // bob: hashed, carl: plain (an older list), bob again: a later duplicate.
    home.write("users.txt", "bob=" + hashPassword("Secret1") + "\r\ncarl=PlainPw\r\nBOB=other\r\n");
    ASSERT_TRUE(startServer());
  }
};

TEST_F(LoginTest, NamesIgnoreCasePasswordsDoNot) {
  struct Case {
    std::string uid, pw;
    bool ok;
    std::string shown;  // name shown after login
  };
  const Case cases[] = {
      {"BOB", "Secret1", true, "bob"},    {"bob", "secret1", false, ""}, {"bob", "other", false, ""},
      {"Carl", "PlainPw", true, "carl"},  {"carl", "plainpw", false, ""}, {"carl", "PlainPw ", false, ""},
      {"nobody", "Secret1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid + " / " + c.pw);
    HttpClient client;
    HttpResult r = postLogin(client, c.uid, c.pw);
    ASSERT_EQ(r.status, 200);
    if (c.ok) {
      EXPECT_NE(r.body.find("Signed in: " + c.shown), std::string::npos);
      EXPECT_NE(r.body.find("Logout [" + c.shown + "]"), std::string::npos);
      EXPECT_EQ(r.body.find(kForm), std::string::npos);
    } else {
      EXPECT_NE(r.body.find(kErr), std::string::npos);
      // The form shows the name again, as typed.
      EXPECT_NE(r.body.find("value=\"" + c.uid + "\""), std::string::npos);
    }
  }
}

TEST_F(LoginTest, SessionStaysLoggedInAndGetsANewId) {
  HttpClient c;
  HttpResult first = c.get(url("/"));
  EXPECT_NE(first.body.find(kForm), std::string::npos);
  EXPECT_EQ(first.body.find(kErr), std::string::npos);  // first visit: no error
  std::string before = c.cookie("IDHTTPSESSIONID");
  ASSERT_FALSE(before.empty());
  postLogin(c, "bob", "Secret1");
  std::string after = c.cookie("IDHTTPSESSIONID");
  EXPECT_NE(after, before);
  HttpResult next = c.get(url("/info/"));
  EXPECT_EQ(next.body.find(kForm), std::string::npos);
  EXPECT_NE(next.body.find("Logout [bob]"), std::string::npos);
}

TEST_F(LoginTest, LoginNumbersAndLogLines) {
  HttpClient a, b, x;
  postLogin(a, "bob", "Secret1");
  postLogin(x, "bob", "wrong");
  postLogin(b, "carl", "PlainPw");
  a.get(url("/?cmd=logout"));
  std::string log = logText();
  EXPECT_NE(log.find("Login: #1 bob"), std::string::npos) << log;
  EXPECT_NE(log.find("Login: #2 carl"), std::string::npos) << log;
  EXPECT_NE(log.find("Err: Login bob"), std::string::npos) << log;
  EXPECT_NE(log.find("Logout: #1 bob"), std::string::npos) << log;
}

TEST_F(LoginTest, ParallelLoginsGetDistinctNumbers) {
  constexpr int kN = 20;
  std::vector<std::thread> threads;
  std::vector<long> status(kN);
  for (int i = 0; i < kN; ++i)
    threads.emplace_back([&, i] {
      HttpClient c;
      HttpResult r = postLogin(c, i % 2 ? "bob" : "carl", i % 2 ? "Secret1" : "PlainPw");
      status[i] = r.body.find("Signed in: ") != std::string::npos ? r.status : -1;
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kN; ++i) EXPECT_EQ(status[i], 200) << i;
  for (int i = 1; i <= kN; ++i) EXPECT_EQ(logCount("Login: #" + std::to_string(i) + " "), 1u) << i;
  EXPECT_EQ(loginCount.load(), kN);
}

TEST_F(LoginTest, SeventhFailureShowsFormThenEmptyFrame) {
  HttpClient c;
  for (int i = 1; i <= 7; ++i) {
    HttpResult r = postLogin(c, "bob", "bad" + std::to_string(i));
    ASSERT_NE(r.body.find(kErr), std::string::npos) << i;
    ASSERT_NE(r.body.find(kForm), std::string::npos) << i;
  }
  // Locked out: the frame without form and without message, even for the right password.
  HttpResult r = postLogin(c, "bob", "Secret1");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<html"), std::string::npos);
  EXPECT_EQ(r.body.find(kForm), std::string::npos);
  EXPECT_EQ(r.body.find(kErr), std::string::npos);
  EXPECT_EQ(r.body.find("Signed in"), std::string::npos);
  EXPECT_EQ(logCount("Login: #"), 0u);
  EXPECT_EQ(logCount("Err: Login bob"), 7u);
  // Help still works for the locked-out session.
  EXPECT_NE(c.get(url("/help")).body.find("Tessaro Help"), std::string::npos);
  // A new session may try again.
  HttpClient fresh;
  EXPECT_NE(postLogin(fresh, "bob", "Secret1").body.find("Signed in: bob"), std::string::npos);
}

TEST_F(LoginTest, AddressIsBannedAfterEleventhFailure) {
  for (int i = 1; i <= 10; ++i) {
    HttpClient c;  // a new session each time: the session lock-out does not apply
    HttpResult r = postLogin(c, "carl", "nope");
    ASSERT_NE(r.body.find(kErr), std::string::npos) << i;
  }
  HttpClient c11;
  EXPECT_NE(postLogin(c11, "carl", "nope").body.find(kErr), std::string::npos);  // counted, then banned
  HttpClient after;
  HttpResult r = postLogin(after, "carl", "PlainPw");
  EXPECT_EQ(r.body, "Temporarily banned for too many failed login attempts");
  EXPECT_EQ(logCount("Err: IP banned"), 1u);
}

TEST_F(LoginTest, EmptyNameShowsFormAndCountsNothing) {
  HttpClient c;
  for (int i = 0; i < 8; ++i) {
    HttpResult r = postLogin(c, "", "whatever");
    ASSERT_NE(r.body.find(kForm), std::string::npos);
    ASSERT_EQ(r.body.find(kErr), std::string::npos);
  }
  EXPECT_EQ(logCount("Err: Login"), 0u);
  EXPECT_NE(postLogin(c, "bob", "Secret1").body.find("Signed in: bob"), std::string::npos);
}

TEST_F(LoginTest, BadInputFailsAsAWrongLogin) {
  // A user whose name holds ";" can never log in; names and passwords over 256 bytes fail.
  home.write("users.txt", "a;b=pw\r\nbob=" + hashPassword("Secret1") + "\r\nlong=" + std::string(300, 'p') + "\r\n");
  WebUnit->UserFileAge = 0;  // reload although the stamp may be the same
  struct Case {
    std::string uid, pw;
  };
  const Case cases[] = {
      {"a;b", "pw"},
      {std::string(300, 'x'), "pw"},
      {"long", std::string(300, 'p')},
      {"bob", std::string(300, 'S')},
      {"bob", std::string("Secret1\0", 8)},
      {"bob", std::string("Sec\0ret1", 8)},
      {"bob\r\nLogin: #99 admin", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid.substr(0, 20));
    HttpClient client;
    HttpResult r = postLogin(client, c.uid, c.pw);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(kErr), std::string::npos);
    EXPECT_EQ(r.body.find("Signed in"), std::string::npos);
  }
  // The limit counts characters: 256 two-byte letters are fine.
  std::string u256;
  for (int i = 0; i < 256; ++i) u256 += "\xC3\xBC";
  home.write("users.txt", u256 + "=pw\r\n");
  WebUnit->UserFileAge = 0;
  HttpClient wide;
  EXPECT_NE(postLogin(wide, u256, "pw").body.find("Signed in: "), std::string::npos);
  HttpClient wider;
  EXPECT_NE(postLogin(wider, u256 + "\xC3\xBC", "pw").body.find(kErr), std::string::npos);

  // The refilled name is cut to the form's 256 characters; log lines stay single lines.
  HttpClient client;
  HttpResult r = postLogin(client, std::string(300, 'x'), "pw");
  EXPECT_NE(r.body.find("value=\"" + std::string(256, 'x') + "\""), std::string::npos);
  EXPECT_EQ(logCount("Err: Login bob\\x0D\\x0ALogin: #99 admin"), 1u) << logText();
  EXPECT_EQ(logCount("\n"), 0u);
  EXPECT_EQ(logCount("\r"), 0u);
  EXPECT_EQ(loginCount.load(), 1);
}

TEST_F(LoginTest, RequestTextNeverBecomesTemplateSyntax) {
  const std::pair<std::string, std::string> cases[] = {
      {"{content}", "&#123;content}"},
      {"[e_login]", "&#91;e_login]"},
      {"{menu}[login]", "&#123;menu}&#91;login]"},
      {"\"><script>x</script>", "&quot;&gt;&lt;script&gt;x&lt;/script&gt;"},
  };
  for (const auto& [typed, shown] : cases) {
    SCOPED_TRACE(typed);
    HttpClient c;
    HttpResult r = postLogin(c, typed, "x");
    EXPECT_NE(r.body.find("value=\"" + shown + "\""), std::string::npos) << r.body;
    // The form appears once: {content} was not expanded into a second copy.
    size_t first = r.body.find(kForm);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.body.find(kForm, first + 1), std::string::npos);
    // Only the error box holds the language text, not the name.
    size_t e = r.body.find(kErr);
    ASSERT_NE(e, std::string::npos);
    EXPECT_EQ(r.body.find(kErr, e + 1), std::string::npos);
  }
}

TEST_F(LoginTest, LogoutClearsTheWholeSession) {
  HttpClient c;
  postLogin(c, "bob", "bad1");
  postLogin(c, "bob", "bad2");
  HttpResult in = postLogin(c, "bob", "Secret1");
  ASSERT_NE(in.body.find("Signed in: bob"), std::string::npos);
  HttpResult info = c.get(url("/info/"));
  EXPECT_NE(info.body.find("Err_Ct=2"), std::string::npos) << info.body;
  HttpResult out = c.get(url("/?cmd=logout"));
  EXPECT_NE(out.body.find("Signed out bob"), std::string::npos);
  EXPECT_NE(out.body.find("<a href=\"/\">Login</a>"), std::string::npos);
  EXPECT_EQ(out.body.find(kForm), std::string::npos);  // the frame with the message, no form
  // The next page asks for a login again; after it, the old entries are gone.
  EXPECT_NE(c.get(url("/")).body.find(kForm), std::string::npos);
  HttpResult again = postLogin(c, "bob", "Secret1", "/info/");
  EXPECT_EQ(again.body.find("Err_Ct"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find("#=2"), std::string::npos) << again.body;
  // A visitor asking for logout just gets the login form.
  HttpClient v;
  HttpResult vr = v.get(url("/?cmd=logout"));
  EXPECT_NE(vr.body.find(kForm), std::string::npos);
  EXPECT_EQ(vr.body.find("Signed out"), std::string::npos);
}

TEST_F(LoginTest, LargeBodiesOnlyForLoggedInUsers) {
  const std::string big(3 << 20, 'a');  // 3 MiB, beyond the 1 MiB of a visitor
  HttpClient visitor;
  visitor.get(url("/"));
  HttpResult rv = visitor.post(url("/"), big, "application/octet-stream");
  EXPECT_EQ(rv.status, 413);

  HttpClient user;
  ASSERT_NE(postLogin(user, "bob", "Secret1").body.find("Signed in"), std::string::npos);
  HttpResult ru = user.post(url("/"), big, "application/octet-stream");
  EXPECT_EQ(ru.status, 200);
}

// users.txt as other editors leave it: BOM, CR LF or LF, blank lines, lines without "=",
// names in Windows-1252.
class UsersFileTest : public CloudFixture {};

TEST_F(UsersFileTest, OddFilesLoadAsWritten) {
  struct Case {
    std::string name, bytes, uid, pw, shown;
  };
  const Case cases[] = {
      {"bom-crlf", "\xEF\xBB\xBF" "ann=pw1\r\n\r\nno equals sign\r\nben=pw2\r\n", "ann", "pw1", "ann"},
      {"lf", "ann=pw1\nben=pw2\n", "BEN", "pw2", "ben"},
      {"cp1252", "j\xFCrgen=pw3\r\n", "J\xC3\x9CRGEN", "pw3", "j\xC3\xBCrgen"},
      {"blank-name", "=pw4\r\nann=pw1\r\n", "ann", "pw1", "ann"},
  };
  ASSERT_TRUE(startServer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("users.txt", c.bytes);
    WebUnit->UserFileAge = 0;  // force the reload (the stamp may not have changed)
    HttpClient client;
    HttpResult r = postLogin(client, c.uid, c.pw);
    EXPECT_NE(r.body.find("Signed in: " + c.shown), std::string::npos) << r.body.substr(0, 300);
  }
}

TEST_F(UsersFileTest, MissingUsersFileIsCreatedEmpty) {
  ASSERT_TRUE(startServer());
  EXPECT_TRUE(home.exists("users.txt"));
  EXPECT_EQ(home.read("users.txt"), "");
  HttpClient c;
  EXPECT_NE(postLogin(c, "admin", "admin").body.find(kErr), std::string::npos);
}

}  // namespace
