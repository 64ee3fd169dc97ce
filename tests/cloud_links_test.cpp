// Shared links through a real listener: ids, file links (a download that leaves the
// session alone), folder links (the read-only guest view), ids in the wrong case or of
// odd form, and targets that vanished.
#include "tests/support/cloudfixture.h"

#include <cctype>
#include <filesystem>
#include <set>

namespace {

class Links : public CloudFixture {
 protected:
  HttpClient bob;
  void SetUp() override {
    CloudFixture::SetUp();
    logToFiles();
    addTestUsers();
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(login(bob, "bob"));
    put("bob/a.txt", "AAA");
    put("bob/share/f.txt", "FFF");
    put("bob/share/sub/s.txt", "SSS");
  }
  // Makes a link as bob and returns its id.
  std::string linkOf(const std::string& fn) {
    cmd(bob, "link", fn);
    std::string want = "=" + files("bob" + (fn.back() == '/' ? fn.substr(0, fn.size() - 1) : fn));
    for (auto& l : linkLines())
      if (l.size() > want.size() && l.compare(l.size() - want.size(), want.size(), want) == 0)
        return l.substr(0, l.find('='));
    return "";
  }
  HttpResult open(HttpClient& c, const std::string& id) { return c.get(url("/?linkid=" + id)); }
};

TEST_F(Links, IdsAreRandomLettersAndDigits) {
  std::set<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    std::string name = "/n" + std::to_string(i) + ".txt";
    put("bob" + name);
    std::string id = linkOf(name);
    ASSERT_FALSE(id.empty());
    EXPECT_LE(id.size(), 22u);
    EXPECT_GE(id.size(), 18u);
    for (char ch : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << id;
    EXPECT_TRUE(ids.insert(id).second);
  }
  // Same id twice, a new one after unlink.
  std::string a1 = linkOf("/a.txt");
  EXPECT_EQ(linkOf("/a.txt"), a1);
  cmd(bob, "unlink", "/a.txt");
  std::string a2 = linkOf("/a.txt");
  EXPECT_NE(a2, a1);
  EXPECT_FALSE(a2.empty());
}

// Two files that differ only in case are two files, with two links.
TEST_F(Links, PathsCompareWithCase) {
  put("bob/Doc.txt", "UPPER");
  put("bob/doc.txt", "lower");
  std::string up = linkOf("/Doc.txt"), low = linkOf("/doc.txt");
  ASSERT_FALSE(up.empty());
  ASSERT_FALSE(low.empty());
  EXPECT_NE(up, low);
  EXPECT_EQ(linkLines().size(), 2u);
  HttpClient anon;
  EXPECT_EQ(open(anon, up).body, "UPPER");
  EXPECT_EQ(open(anon, low).body, "lower");
  // Unlinking one keeps the other; the page offers unlink only where the link is.
  HttpResult r = cmd(bob, "unlink", "/doc.txt");
  EXPECT_NE(r.body.find("?cmd=unlink&fn=/Doc.txt\""), std::string::npos);
  EXPECT_EQ(r.body.find("?cmd=unlink&fn=/doc.txt\""), std::string::npos);
  ASSERT_EQ(linkLines().size(), 1u);
  EXPECT_EQ(linkLines()[0], up + "=" + files("bob/Doc.txt"));
}

TEST_F(Links, FileLinkDownloadsAndLeavesTheSessionAlone) {
  std::string id = linkOf("/a.txt");
  HttpClient alice, anon;
  ASSERT_TRUE(login(alice, "alice"));
  mark();
  HttpResult r = open(alice, id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "AAA");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"a.txt\"");
  EXPECT_NE(logSince().find("linkid: a.txt"), std::string::npos);
  EXPECT_NE(page(alice, "").body.find("Logout [alice]"), std::string::npos);
  EXPECT_EQ(open(anon, id).body, "AAA");
}

TEST_F(Links, WrongCaseOddAndVanishedIdsAnswerNotFound) {
  std::string id = linkOf("/a.txt");
  ASSERT_FALSE(id.empty());
  std::string flipped = id;
  for (char& ch : flipped)
    if (std::isalpha(static_cast<unsigned char>(ch))) {
      ch = std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch);
      break;
    }
  const std::string bad[] = {flipped,     id + "A",        std::string(23, 'a'), "abc-def", "abc%20def",
                             "..%2Fx",    id + "%00",      "%7Bmenu%7D",         "*",       id.substr(1)};
  for (const auto& b : bad) {
    SCOPED_TRACE(b);
    HttpClient anon;
    mark();
    HttpResult r = open(anon, b);
    EXPECT_NE(r.body, "AAA");
    EXPECT_NE(r.body.find("not found"), std::string::npos);
    EXPECT_NE(logSince().find("Err: linkid "), std::string::npos);
    // Each failure counts for the address; forget them so the table cannot ban it.
    std::lock_guard<std::mutex> g(WebSrv->ipLock);
    WebSrv->IpList.clear();
  }
  // The record is untouched by all that.
  ASSERT_EQ(linkLines().size(), 1u);
  HttpClient anon;
  EXPECT_EQ(open(anon, id).body, "AAA");
  // An empty id is no link request.
  EXPECT_NE(anon.get(url("/?linkid=")).body.find("name=\"Uid\""), std::string::npos);

  // Deleted outside the service: not found, and the record leaves links.txt.
  std::filesystem::remove(files("bob/a.txt"));
  EXPECT_NE(open(anon, id).body.find("not found"), std::string::npos);
  EXPECT_TRUE(linkLines().empty());

  // Renamed through the service: the old link is gone.
  put("bob/r.txt", "R");
  std::string rid = linkOf("/r.txt");
  ASSERT_FALSE(rid.empty()) << logAll();
  cmd(bob, "ren", "/r.txt", "&nn=r2.txt");
  EXPECT_NE(open(anon, rid).body.find("not found"), std::string::npos);
}

TEST_F(Links, FolderLinkGivesAReadOnlyGuestView) {
  put("bob/share/linked.txt", "L");
  std::string lid = linkOf("/share/linked.txt");
  std::string id = linkOf("/share");
  ASSERT_FALSE(id.empty());
  HttpClient g;
  ASSERT_TRUE(login(g, "alice"));
  mark();
  HttpResult r = open(g, id);
  EXPECT_NE(logSince().find("linkid: share"), std::string::npos);
  EXPECT_EQ(currentLnk(r.body), "/");
  std::string t = rows(r.body);
  EXPECT_NE(t.find("?cmd=show&fn=/f.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=get&fn=/f.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=copy&fn=/f.txt\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=link&fn=/f.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=link&fn=/linked.txt\""), std::string::npos);  // it has a link
  EXPECT_EQ(t.find("?cmd=del"), std::string::npos);
  EXPECT_EQ(t.find("ren("), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"lnk\""), std::string::npos);
  // alice's login is over: the session belongs to the guest.
  EXPECT_EQ(r.body.find("Logout [alice]"), std::string::npos);

  // Later requests without the id stay in the shared folder.
  EXPECT_EQ(g.get(url("/?cmd=get&fn=/f.txt")).body, "FFF");
  EXPECT_NE(msgBox(cmd(g, "link", "/linked.txt").body), "");
  // Nothing can be written.
  cmd(g, "creadir", "/new");
  cmd(g, "del", "/f.txt");
  cmd(g, "ren", "/f.txt", "&nn=g.txt");
  cmd(g, "link", "/f.txt");
  cmd(g, "unlink", "/linked.txt");
  cmd(g, "copy", "/f.txt");
  cmd(g, "ins", "/sub/");
  g.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/"}}, {{"file1", "up.txt", "", "U"}});
  EXPECT_FALSE(exists(files("bob/share/new")));
  EXPECT_FALSE(exists(files("bob/share/up.txt")));
  EXPECT_FALSE(exists(files("bob/share/g.txt")));
  EXPECT_FALSE(exists(files("bob/share/sub/f.txt")));
  EXPECT_EQ(readFile(files("bob/share/f.txt")), "FFF");
  EXPECT_EQ(linkLines().size(), 2u);
  // Home, "*:" and climbing lead back to the shared folder, never to a user's root.
  for (const char* q : {"cmd=home", "cmd=dir&fn=*:", "cmd=lnk&fn=*", "cmd=dir&fn=/../", "cmd=dir&fn=@:/../../"}) {
    SCOPED_TRACE(q);
    r = page(g, q);
    EXPECT_EQ(currentLnk(r.body), "/");
    EXPECT_NE(rows(r.body).find(">f.txt</a>"), std::string::npos);
    EXPECT_EQ(rows(r.body).find(">a.txt</a>"), std::string::npos);
  }
  EXPECT_NE(g.get(url("/?cmd=get&fn=/../a.txt")).body, "AAA");
  // Logout ends the guest view.
  EXPECT_NE(page(g, "cmd=logout").body.find("Signed out"), std::string::npos);
  EXPECT_NE(page(g, "").body.find("name=\"Uid\""), std::string::npos);
  (void)lid;
}

TEST_F(Links, GuestRightsWithAccessFiles) {
  put("bob/share/open/.acc", "*=rwx\r\n");
  put("bob/share/open/o.txt", "O");
  put("bob/share/open/deeper/d.txt", "D");
  put("bob/share/shut/.acc", "*=w\r\n");
  put("bob/share/shut/x.txt", "X");
  std::string id = linkOf("/share");
  HttpClient g;
  HttpResult r = open(g, id);
  std::string t = rows(r.body);
  // "rwx" becomes "rdr" for a guest: listed, but protected and read-only.
  EXPECT_NE(t.find("?cmd=dir&fn=/open\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=del&fn=/open\""), std::string::npos);
  // "w" becomes "-": no row.
  EXPECT_EQ(t.find("shut"), std::string::npos);
  r = cmd(g, "dir", "/open/");
  t = rows(r.body);
  EXPECT_NE(t.find("?cmd=get&fn=/open/o.txt\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=del"), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"lnk\""), std::string::npos);
  cmd(g, "del", "/open/o.txt");
  EXPECT_TRUE(exists(files("bob/share/open/o.txt")));
  r = cmd(g, "dir", "/shut/");
  EXPECT_EQ(rows(r.body).find("x.txt"), std::string::npos);
  EXPECT_NE(g.get(url("/?cmd=get&fn=/shut/x.txt")).body, "X");
}

}  // namespace
