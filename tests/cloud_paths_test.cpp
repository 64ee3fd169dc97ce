// Virtual paths, confinement, access files and aliases through a real listener: a table
// of traversal attempts that must all stay inside the root, navigation and its log lines,
// the rights walk with ".acc" files, the administrator's root, and alias roots.
#include "tests/support/cloudfixture.h"

#include "util/text.h"

#include <filesystem>

namespace {

class Paths : public CloudFixture {
 protected:
  HttpClient c;
  void SetUp() override {
    CloudFixture::SetUp();
    logToFiles();
    addTestUsers();
  }
};

// Every attempt to leave bob's root is refused: the folder page of the root follows,
// nothing outside is read, listed, changed or deleted.
TEST_F(Paths, TraversalAttemptsStayInsideTheRoot) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  put("bob/a/x.txt", "inside");
  mkdir("bob/b");
  put("bobby/secret.txt", "SECRET-BOBBY");
  put("alice/private.txt", "SECRET-ALICE");
  home.write("outside.txt", "SECRET-OUT");
  const std::string outside[] = {files("bobby/secret.txt"), files("alice/private.txt"), home.path() + "outside.txt",
                                 home.path() + "users.txt"};

  struct Case {
    const char* query;  // raw query, sent as is
  };
  const Case cases[] = {
      {"cmd=dir&fn=/../"},
      {"cmd=dir&fn=/a/../../"},
      {"cmd=dir&fn=/../bobby/"},
      {"cmd=dir&fn=.."},
      {"cmd=dir&fn=../.."},
      {"cmd=dir&fn=%5C..%5C..%5C"},
      {"cmd=dir&fn=*:/../"},
      {"cmd=dir&fn=@:/../../"},
      {"cmd=dir&fn=..%2f..%2fbobby"},
      {"cmd=dir&fn=/a/%00/../../"},
      {"cmd=lnk&fn=../"},
      {"cmd=lnk&fn=*:/.."},
      {"cmd=get&fn=/../bobby/secret.txt"},
      {"cmd=get&fn=../bobby/secret.txt"},
      {"cmd=get&fn=..%2fbobby%2fsecret.txt"},
      {"cmd=get&fn=/a/../../bobby/secret.txt"},
      {"cmd=get&fn=/a/x.txt/../../../bobby/secret.txt"},
      {"cmd=show&fn=..%5Cbobby%5Csecret.txt"},
      {"cmd=show&fn=%5C..%5C..%5Coutside.txt"},
      {"cmd=get&fn=/../../outside.txt"},
      {"cmd=get&fn=a/../../../outside.txt"},
      {"cmd=get&fn=/../../users.txt"},
      {"cmd=get&fn=secret.txt%00/../bobby/secret.txt"},
      {"cmd=get&fn=/bobby/../secret.txt"},
      {"cmd=get&fn=nope:/../../outside.txt"},
      {"cmd=get&fn=alice:/private.txt"},
      {"cmd=get&fn=..%252fbobby%252fsecret.txt"},
      {"cmd=show&fn=/../bobby/secret.txt"},
      {"cmd=del&fn=/../bobby/secret.txt"},
      {"cmd=del&fn=/../bobby"},
      {"cmd=del&fn=/../alice/"},
      {"cmd=del&fn=.."},
      {"cmd=del&fn=/.."},
      {"cmd=del&fn=%2f.."},
      {"cmd=del&fn="},
      {"cmd=del&fn=/"},
      {"cmd=ren&fn=/../bobby/secret.txt&nn=x.txt"},
      {"cmd=ren&fn=/a/x.txt&nn=..%2f..%2fmoved.txt"},
      {"cmd=ren&fn=/a/x.txt&nn=..%5Cmoved.txt"},
      {"cmd=copy&fn=/../alice/private.txt"},
      {"cmd=ins&fn=/../alice/"},
      {"cmd=link&fn=/../alice/private.txt"},
      {"cmd=creadir&fn=/../evil"},
      {"cmd=creadir&fn=/../../evil"},
      {"cmd=creadir&fn=..%5Cevil"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    page(c, "cmd=home");
    HttpResult r = page(c, k.query);
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
    // The folder page, or for a download the not-found page of a name inside the root.
    bool download = startsWith(k.query, "cmd=get") || startsWith(k.query, "cmd=show");
    if (r.status == 404) {
      EXPECT_TRUE(download);
    } else {
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(isFolderPage(r.body)) << r.body.substr(0, 200);
      std::string lnk = currentLnk(r.body);
      EXPECT_TRUE(lnk == "/" || lnk == "/a/") << lnk;
    }
    EXPECT_EQ(rows(r.body).find("bobby"), std::string::npos);
    EXPECT_EQ(rows(r.body).find("private"), std::string::npos);
    for (const auto& f : outside) EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(readFile(files("bob/a/x.txt")), "inside");
    EXPECT_FALSE(exists(files("evil")));
    EXPECT_FALSE(exists(home.path() + "evil"));
    EXPECT_FALSE(exists(files("moved.txt")));
    EXPECT_FALSE(exists(files("bob/moved.txt")));
    EXPECT_FALSE(exists(files("bob/private.txt")));
    EXPECT_TRUE(linkLines().empty());
  }
  // The attempts through "dir" that climbed out were logged.
  EXPECT_NE(logAll().find("Err: dir ../"), std::string::npos);
  // The clipboard never took a path outside the root.
  HttpResult r = page(c, "cmd=refs&fn=/");
  EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
}

// Thumbnails are looked up in the current folder and never outside the root.
TEST_F(Paths, ThumbnailsStayInsideTheRoot) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  std::string png = readFile(std::string(TESSARO_SRC_DIR) +
                             "/cloud/webcontent/refresh.png");
  if (png.empty()) GTEST_SKIP() << "no picture to test with";
  put("bob/pics/in.png", png);
  put("bobby/out.png", png);
  cmd(c, "dir", "/pics/");
  std::string cookie = "IDHTTPSESSIONID=" + c.cookie("IDHTTPSESSIONID");
  auto raw = [&](const std::string& path) {
    return rawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                 "\r\nConnection: close\r\n\r\n");
  };
  EXPECT_EQ(raw("/tn/in.png").rfind("HTTP/1.1 200", 0), 0u);
  for (const char* p : {"/tn/../../bobby/out.png", "/tn/%2e%2e/%2e%2e/bobby/out.png", "/tn/..%2f..%2fbobby%2fout.png",
                        "/tn/../../../bobby/out.png"}) {
    SCOPED_TRACE(p);
    std::string ans = raw(p);
    EXPECT_NE(ans.rfind("HTTP/1.1 404", 0), std::string::npos) << ans.substr(0, 80);
  }
}

TEST_F(Paths, NavigationMovesOnlyIntoExistingFoldersAndLogsChanges) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  mkdir("bob/a/deep");
  mkdir("bob/b");
  mkdir("bob/my files");
  page(c, "cmd=refs&fn=/");

  mark();
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/a/../b/").body), "/b/");
  EXPECT_EQ(currentLnk(page(c, "cmd=refs&fn=/b/").body), "/b/");
  EXPECT_EQ(countOf(logSince(), "bob dir: /b/"), 1u);

  // Relative to the current folder, and a folder that does not exist.
  cmd(c, "dir", "/a/");
  EXPECT_EQ(currentLnk(cmd(c, "dir", "deep").body), "/a/deep/");
  mark();
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/nowhere/").body), "/a/deep/");
  EXPECT_EQ(logSince(), "");
  // Out of the root: logged, no move.
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/a/../../").body), "/a/deep/");
  EXPECT_NE(logSince().find("Err: dir a/../../"), std::string::npos) << logSince();
  // Up by the ".." row, home by the home link.
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/a/deep/..").body), "/a/");
  EXPECT_EQ(currentLnk(page(c, "cmd=home").body), "/");
  // A blank in a folder name is %20 in links.
  EXPECT_NE(page(c, "cmd=refs&fn=/").body.find("?cmd=dir&fn=/my%20files\""), std::string::npos);
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/my files/").body), "/my%20files/");
}

TEST_F(Paths, VanishedCurrentFolderShowsTheRoot) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  put("bob/a/x.txt");
  put("bob/top.txt");
  cmd(c, "dir", "/a/");
  std::filesystem::rename(files("bob/a"), files("bob/a2"));
  HttpResult r = page(c, "cmd=refs&fn=/a/");
  EXPECT_EQ(currentLnk(r.body), "/");
  EXPECT_NE(rows(r.body).find("top.txt"), std::string::npos);
  // The session still names the folder: when it is back, the page shows it again.
  std::filesystem::rename(files("bob/a2"), files("bob/a"));
  EXPECT_EQ(currentLnk(page(c, "").body), "/a/");
}

TEST_F(Paths, NewUserFolderIsCreatedAndAdminSeesAllUsers) {
  ASSERT_TRUE(startServer());
  ASSERT_FALSE(exists(files("alice")));
  ASSERT_TRUE(login(c, "alice"));
  HttpResult r = page(c, "");
  EXPECT_TRUE(std::filesystem::is_directory(files("alice")));
  // The header row and no other.
  EXPECT_NE(r.body.find("<th class=\"right\" align=right>Size</th></tr></table>"), std::string::npos);
  EXPECT_EQ(rows(r.body), "");

  put("bob/b.txt");
  HttpClient admin;
  ASSERT_TRUE(login(admin, "ADMIN"));  // any case of the name
  r = page(admin, "");
  EXPECT_NE(rows(r.body).find("?cmd=dir&fn=/alice\""), std::string::npos);
  EXPECT_NE(rows(r.body).find("?cmd=dir&fn=/bob\""), std::string::npos);
  EXPECT_NE(rows(cmd(admin, "dir", "/bob/").body).find(">b.txt</a>"), std::string::npos);
}

// Rights folder by folder: a user line beats "*", sub-folders inherit until another
// access file decides, "-" hides, and the access file is read on every use.
TEST_F(Paths, RightsWalkWithAccessFiles) {
  std::string team = home.path() + "team";
  usersTxt += "carol=" + std::string(kPw) + "\r\n";
  home.write("alias.txt", "bob:team=" + team + "\r\nalice:team=" + team + "\r\ncarol:team=" + team + "\r\n");
  home.write("team/.acc", "*=r\r\nBob=rwx\r\n");
  home.write("team/t.txt", "T");
  home.write("team/sub/s.txt", "S");
  home.write("team/open/.acc", "*=rwx\r\n");
  home.write("team/open/o.txt", "O");
  home.write("team/closed/.acc", "alice=-\r\n");
  home.write("team/closed/c.txt", "C");
  ASSERT_TRUE(startServer());
  HttpClient bob, alice, carol;
  ASSERT_TRUE(login(bob, "bob"));
  ASSERT_TRUE(login(alice, "alice"));
  ASSERT_TRUE(login(carol, "carol"));

  // bob: rwx by his own line; alice: "r" by "*".
  HttpResult rb = cmd(bob, "lnk", "team");
  HttpResult ra = cmd(alice, "lnk", "team");
  EXPECT_EQ(currentLnk(rb.body), "team:");
  EXPECT_NE(rb.body.find("?cmd=del&fn=team:t.txt"), std::string::npos);
  EXPECT_NE(rb.body.find("id=\"lnk\""), std::string::npos);  // upload form under "w"
  EXPECT_EQ(ra.body.find("?cmd=del&fn=team:t.txt"), std::string::npos);
  EXPECT_EQ(ra.body.find("id=\"lnk\""), std::string::npos);
  EXPECT_NE(ra.body.find("?cmd=get&fn=team:t.txt"), std::string::npos);
  // "closed" gives alice "-": no row for her, bob still sees it.
  EXPECT_EQ(rows(ra.body).find("closed"), std::string::npos);
  EXPECT_NE(rows(rb.body).find("?cmd=dir&fn=team:closed\""), std::string::npos);

  // alice may not delete in team nor in its sub-folder without an access file.
  cmd(alice, "del", "team:t.txt");
  cmd(alice, "del", "team:sub/s.txt");
  EXPECT_TRUE(exists(team + "/t.txt"));
  EXPECT_TRUE(exists(team + "/sub/s.txt"));
  // In "open" everybody may.
  HttpResult r = cmd(alice, "del", "team:open/o.txt");
  EXPECT_EQ(msgBox(r.body), "deleted: o.txt");
  // "closed" shows alice no rows even when she goes there.
  r = cmd(alice, "dir", "team:closed/");
  EXPECT_EQ(rows(r.body).find("c.txt"), std::string::npos);
  EXPECT_EQ(rows(r.body).find("dirup.png"), std::string::npos);
  EXPECT_NE(cmd(alice, "get", "team:closed/c.txt").body, "C");
  // carol has no line of her own: "*" counts.
  EXPECT_EQ(cmd(carol, "lnk", "team").body.find("?cmd=del&fn=team:t.txt"), std::string::npos);

  // The access file is read on each use: a change takes effect with the next request.
  home.write("team/.acc", "*=rwx\r\n");
  r = cmd(alice, "del", "team:t.txt");
  EXPECT_EQ(msgBox(r.body), "deleted: t.txt");
}

TEST_F(Paths, ProtectedFolderAndTheARight) {
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  put("bob/archive/.acc", "*=rwxdr\r\n");
  put("bob/archive/old.txt");
  put("bob/archive/inner/i.txt");
  HttpResult r = page(c, "cmd=refs&fn=/");
  std::string t = rows(r.body);
  EXPECT_NE(t.find("?cmd=copy&fn=/archive\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=link&fn=/archive\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=del&fn=/archive\""), std::string::npos);
  EXPECT_EQ(t.find("ren('archive')"), std::string::npos);
  // Inside "archive" the rights are "rwxr": everything may change.
  r = cmd(c, "dir", "/archive/");
  t = rows(r.body);
  EXPECT_NE(t.find("?cmd=del&fn=/archive/old.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=del&fn=/archive/inner\""), std::string::npos);
  EXPECT_NE(t.find("ren('inner')"), std::string::npos);
  // ".acc" is listed only under "a".
  EXPECT_EQ(t.find(".acc"), std::string::npos);
  put("bob/archive/.acc", "*=rwxdra\r\n");
  t = rows(page(c, "cmd=refs&fn=/archive/").body);
  EXPECT_NE(t.find("?cmd=get&fn=/archive/.acc\""), std::string::npos);
}

TEST_F(Paths, AliasesTheStarRowAndThePathBar) {
  std::string photos = home.path() + "ext/photos", work = home.path() + "ext/work";
  home.write("ext/photos/p.jpg", "P");
  home.write("ext/work/plans/plan.txt", "PLAN");
  home.write("alias.txt", "bob:work=" + work + "\r\nbob:photos=" + photos + ";r\r\nbob:gone=" + home.path() +
                              "nothing\r\nalice:secret=" + home.path() + "ext\r\n");
  ASSERT_TRUE(startServer());
  ASSERT_TRUE(login(c, "bob"));
  mkdir("bob/mine");
  HttpResult r = page(c, "");
  // The menu lists the aliases in file order.
  EXPECT_NE(r.body.find("<li><a href=\"/?cmd=lnk&fn=work\">work</a></li>\r\n<li><a href=\"/?cmd=lnk&fn=photos\">"
                        "photos</a></li>\r\n<li><a href=\"/?cmd=lnk&fn=gone\">gone</a></li>"),
            std::string::npos);
  // The root listing: alias rows first (sorted), then the sub-folders.
  std::string t = rows(r.body);
  size_t g = t.find(">gone</a>"), p = t.find(">photos</a>"), w = t.find(">work</a>"), m = t.find(">mine</a>");
  ASSERT_NE(g, std::string::npos);
  ASSERT_NE(m, std::string::npos);
  EXPECT_TRUE(g < p && p < w && w < m);
  EXPECT_NE(t.find("<a href=\"?cmd=lnk&fn=work\"><img src=\"/dirlnk.png\""), std::string::npos);
  EXPECT_NE(t.find("<td align=right>&lt;lnk&gt;</td>"), std::string::npos);

  // Into alias "work": a "*" row first, leading back to the own root.
  r = cmd(c, "lnk", "work");
  EXPECT_EQ(currentLnk(r.body), "work:");
  t = rows(r.body);
  EXPECT_EQ(t.find("<tr><td><a href=\"?cmd=lnk&fn=*\">"), t.find("<tr>"));
  r = cmd(c, "dir", "work:plans/");
  EXPECT_EQ(currentLnk(r.body), "work:plans/");
  EXPECT_NE(r.body.find("<h4><a href=\"?cmd=dir&fn=*:\">*</a>/<a href=\"?cmd=dir&fn=work:\">work</a>/"
                        "<a href=\"?cmd=dir&fn=work:plans/\">plans</a>/</h4>"),
            std::string::npos);
  EXPECT_EQ(cmd(c, "get", "work:plans/plan.txt").body, "PLAN");
  // The alias root is its own root: no climbing out of it.
  EXPECT_EQ(currentLnk(cmd(c, "dir", "work:../").body), "work:plans/");
  EXPECT_NE(cmd(c, "get", "work:/../photos/p.jpg").body, "P");

  // A read-only alias: no write icons, and delete is refused.
  r = cmd(c, "lnk", "photos");
  EXPECT_EQ(r.body.find("?cmd=del&fn=photos:p.jpg"), std::string::npos);
  cmd(c, "del", "photos:p.jpg");
  EXPECT_TRUE(exists(photos + "/p.jpg"));

  // An alias whose folder is missing, or another user's alias: nothing changes.
  EXPECT_EQ(currentLnk(cmd(c, "lnk", "gone").body), "photos:");
  EXPECT_EQ(currentLnk(cmd(c, "lnk", "secret").body), "photos:");
  // "*" leads home.
  EXPECT_EQ(currentLnk(cmd(c, "lnk", "*").body), "/");

  // The path bar of a folder below the own root.
  mkdir("bob/photos/2014");
  r = cmd(c, "dir", "/photos/2014/");
  EXPECT_NE(r.body.find("<h4><a href=\"?cmd=dir&fn=*:\">*</a><a href=\"?cmd=dir&fn=/\"></a>/<a href=\"?cmd=dir&fn="
                        "/photos/\">photos</a>/<a href=\"?cmd=dir&fn=/photos/2014/\">2014</a>/</h4>"),
            std::string::npos);
}

TEST_F(Paths, OwnRootFromTheAliasFile) {
  std::string mine = home.path() + "elsewhere/bob", ro = home.path() + "elsewhere/alice";
  home.write("elsewhere/bob/b.txt", "B");
  home.write("elsewhere/alice/a.txt", "A");
  home.write("alias.txt", "BOB:*=" + mine + "\r\nalice:*=" + ro + ";r\r\neve:*=" + home.path() + "missing\r\n");
  ASSERT_TRUE(startServer());
  HttpClient bob, alice, eve;
  ASSERT_TRUE(login(bob, "bob"));
  ASSERT_TRUE(login(alice, "alice"));
  ASSERT_TRUE(login(eve, "eve"));
  // The user part matches without case; no rights part gives "rwx".
  HttpResult r = page(bob, "");
  EXPECT_NE(r.body.find("?cmd=del&fn=/b.txt"), std::string::npos);
  EXPECT_EQ(msgBox(cmd(bob, "del", "/b.txt").body), "deleted: b.txt");
  // Rights from the alias line.
  r = page(alice, "");
  EXPECT_NE(r.body.find("?cmd=get&fn=/a.txt"), std::string::npos);
  EXPECT_EQ(r.body.find("?cmd=del&fn=/a.txt"), std::string::npos);
  // A missing folder is ignored: the default root.
  page(eve, "");
  EXPECT_TRUE(std::filesystem::is_directory(files("eve")));
  EXPECT_FALSE(exists(home.path() + "missing"));
}

}  // namespace
