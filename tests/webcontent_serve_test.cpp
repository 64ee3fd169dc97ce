// The built-in web content served by a running file service: every entry by URL, byte for
// byte and with its content type; a file in html/ taking precedence; names without case;
// the data tables never taken from html/.
#include "tests/support/cloudfixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// "LINK_DEL_PNG" -> "link_del.png": every entry name has exactly one dot, the last "_".
std::string fileNameOf(const std::string& entry) {
  std::string n = entry;
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  n[n.rfind('_')] = '.';
  return n;
}

std::string expectedType(const std::string& file) {
  static const std::map<std::string, std::string> types = {
      {"htm", "text/html"},  {"css", "text/css"},   {"js", "text/javascript"},
      {"png", "image/png"},  {"jpg", "image/jpeg"}, {"ico", "image/vnd.microsoft.icon"},
      {"txt", "text/plain"}, {"lng", "application/octet-stream"}};
  return types.at(file.substr(file.rfind('.') + 1));
}

class WebContentServe : public CloudFixture {};

TEST_F(WebContentServe, EveryEntryIsServedByteForByteWithItsType) {
  ASSERT_TRUE(startServer());
  HttpClient c;
  size_t served = 0;
  for (const ResEntry& e : webContentEntries()) {
    std::string file = fileNameOf(e.name);
    SCOPED_TRACE(file);
    HttpResult r = c.get(url("/" + file));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(e.data), e.size));
    std::string type = r.header("Content-Type");
    EXPECT_EQ(type.substr(0, type.find(';')), expectedType(file));
    EXPECT_NE(r.header("Content-Disposition").find("filename=\"" + file + "\""), std::string::npos);
    ++served;
  }
  EXPECT_GE(served, 40u);  // the whole inventory, core.css and core.js included
}

TEST_F(WebContentServe, NamesCompareWithoutCase) {
  ASSERT_TRUE(startServer());
  HttpClient c;
  HttpResult lower = c.get(url("/ie_8.css"));
  HttpResult upper = c.get(url("/IE_8.CSS"));
  ASSERT_EQ(lower.status, 200);
  ASSERT_EQ(upper.status, 200);
  EXPECT_EQ(upper.body, lower.body);
  EXPECT_EQ(c.get(url("/Link_Del.PNG")).body, c.get(url("/link_del.png")).body);
}

TEST_F(WebContentServe, PathBelowASubFolderFindsNoEntry) {
  ASSERT_TRUE(startServer());
  HttpClient c;
  HttpResult r = c.get(url("/img/dir.png"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "Not Found");
  // ...unless the file exists below the html folder.
  home.write("html/img/dir.png", "own picture");
  r = c.get(url("/img/dir.png"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "own picture");
}

TEST_F(WebContentServe, FileInHtmlFolderTakesPrecedence) {
  ASSERT_TRUE(startServer());
  HttpClient c;
  home.write("html/style.css", "body{color:red}");
  EXPECT_EQ(c.get(url("/style.css")).body, "body{color:red}");
  // A replaced page frame is used for every page, the login page included.
  home.write("html/index.htm", "<html><title>own frame</title>{content}</html>");
  HttpResult page = c.get(url("/"));
  EXPECT_NE(page.body.find("own frame"), std::string::npos);
  EXPECT_NE(page.body.find("name=\"Uid\""), std::string::npos);
}

TEST_F(WebContentServe, DataTablesInHtmlFolderChangeNoPage) {
  home.write("html/vars.txt", "Title=Hacked\r\nH1Title=Hacked\r\n");
  home.write("html/lang_en.lng", "login=Hacked\r\n");
  ASSERT_TRUE(startServer());
  HttpClient c;
  HttpResult page = c.get(url("/"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("Hacked"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Tessaro</title>"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"Login\""), std::string::npos);
  // The file itself is still served by URL.
  EXPECT_EQ(c.get(url("/vars.txt")).body, "Title=Hacked\r\nH1Title=Hacked\r\n");
}

TEST_F(WebContentServe, FragmentsByUrlKeepTheirPlaceholders) {
  ASSERT_TRUE(startServer());
  HttpClient c;
  EXPECT_NE(c.get(url("/index.htm")).body.find("{MsgBox}{content}"), std::string::npos);
  EXPECT_NE(c.get(url("/login.htm")).body.find("value=\"[login]\""), std::string::npos);
}

}  // namespace
