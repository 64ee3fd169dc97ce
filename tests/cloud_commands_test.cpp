// The file commands through a real listener and real folders: what each command does on
// disk, in the link table and in the session, its message and log line; the parameter
// check, the gating by rights, the refusal of cross-site requests, bad input, and
// concurrent requests on the link table.
#include "tests/support/cloudfixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

namespace {

class Commands : public CloudFixture {
 protected:
  HttpClient c;
  void SetUp() override {
    CloudFixture::SetUp();
    logToFiles();
    addTestUsers();
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(login(c, "bob"));
    put("bob/a.txt", "AAA");
    page(c, "cmd=refs&fn=/");
  }
  // Rights of bob's root folder through its access file.
  void rootRights(const std::string& r) { put("bob/.acc", "*=" + r + "\r\n"); }
};

TEST_F(Commands, CreadirCreatesLogsAndReports) {
  mark();
  HttpResult r = cmd(c, "creadir", "/new folder");
  EXPECT_TRUE(std::filesystem::is_directory(files("bob/new folder")));
  EXPECT_EQ(msgBox(r.body), "created: new folder");
  EXPECT_NE(logSince().find("bob crea dir: new folder"), std::string::npos) << logSince();
  // Inside a sub-folder, named by its virtual path.
  r = cmd(c, "creadir", "/new folder/inner");
  EXPECT_TRUE(std::filesystem::is_directory(files("bob/new folder/inner")));
  EXPECT_EQ(currentLnk(r.body), "/new%20folder/");
}

TEST_F(Commands, RenameRenamesAndDropsTheLink) {
  cmd(c, "link", "/a.txt");
  ASSERT_EQ(linkLines().size(), 1u);
  mark();
  HttpResult r = cmd(c, "ren", "/a.txt", "&nn=b.txt");
  EXPECT_FALSE(exists(files("bob/a.txt")));
  EXPECT_EQ(readFile(files("bob/b.txt")), "AAA");
  EXPECT_EQ(msgBox(r.body), "renamed: b.txt");
  EXPECT_NE(logSince().find("ren: a.txt, b.txt"), std::string::npos);
  EXPECT_TRUE(linkLines().empty());
  // A name in use is never replaced.
  put("bob/c.txt", "CCC");
  mark();
  r = cmd(c, "ren", "/b.txt", "&nn=c.txt");
  EXPECT_EQ(readFile(files("bob/c.txt")), "CCC");
  EXPECT_EQ(readFile(files("bob/b.txt")), "AAA");
  EXPECT_EQ(msgBox(r.body), "");
  EXPECT_NE(logSince().find("Err: ren b.txt"), std::string::npos);
}

TEST_F(Commands, BadNewNamesChangeNothing) {
  const char* bad[] = {"x/y", "x\\y", "a:b", "..b", "b..", ".hidden", "..", "/etc", "a%0Ab", ""};
  for (const char* nn : bad) {
    SCOPED_TRACE(nn);
    mark();
    HttpResult r = cmd(c, "ren", "/a.txt", std::string("&nn=") + (std::string(nn) == "a%0Ab" ? nn : q(nn)));
    EXPECT_TRUE(exists(files("bob/a.txt")));
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_EQ(msgBox(r.body), "");
    EXPECT_EQ(logSince(), "");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files("bob")), {}), 1);
}

TEST_F(Commands, ShowAndGet) {
  mark();
  HttpResult r = cmd(c, "show", "/a.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "AAA");
  EXPECT_EQ(r.header("Content-Disposition"), "filename=\"a.txt\"");
  EXPECT_NE(r.header("Content-Type").find("text/plain"), std::string::npos);
  cmd(c, "show", "/a.txt");
  EXPECT_EQ(countOf(logSince(), "show: a.txt"), 1u);

  r = cmd(c, "get", "/a.txt");
  EXPECT_EQ(r.body, "AAA");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"a.txt\"");
  EXPECT_NE(logSince().find("get: a.txt"), std::string::npos);

  mark();
  r = cmd(c, "get", "/missing.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(logSince().find("Err: get missing.txt"), std::string::npos);
  r = cmd(c, "show", "/missing.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(logSince().find("Err: show missing.txt"), std::string::npos);
  // A folder is no file to send.
  mkdir("bob/dir");
  r = cmd(c, "get", "/dir");
  EXPECT_EQ(r.status, 404);
}

TEST_F(Commands, DeleteFileAndFolderWithLinks) {
  put("bob/tree/x/y.txt");
  put("bob/tree/z.txt");
  cmd(c, "link", "/tree");
  cmd(c, "link", "/a.txt");
  ASSERT_EQ(linkLines().size(), 2u);
  mark();
  HttpResult r = cmd(c, "del", "/a.txt");
  EXPECT_FALSE(exists(files("bob/a.txt")));
  EXPECT_EQ(msgBox(r.body), "deleted: a.txt");
  r = cmd(c, "del", "/tree");
  EXPECT_FALSE(exists(files("bob/tree")));
  EXPECT_EQ(msgBox(r.body), "deleted: tree");
  EXPECT_TRUE(linkLines().empty());
  std::string log = logSince();
  EXPECT_NE(log.find("del: a.txt"), std::string::npos);
  EXPECT_NE(log.find("del: tree"), std::string::npos);
  mark();
  cmd(c, "del", "/a.txt");
  EXPECT_NE(logSince().find("Err: del a.txt"), std::string::npos);
}

TEST_F(Commands, DeleteNeverFollowsALinkOutOfTheTree) {
  put("alice/keep.txt", "K");
  mkdir("bob/tree");
  std::filesystem::create_directory_symlink(files("alice"), files("bob/tree/toalice"));
  cmd(c, "del", "/tree");
  EXPECT_FALSE(exists(files("bob/tree")));
  EXPECT_EQ(readFile(files("alice/keep.txt")), "K");
}

TEST_F(Commands, LinkUnlinkAndLinkAgain) {
  mark();
  HttpResult r1 = cmd(c, "link", "/a.txt");
  HttpResult r2 = cmd(c, "link", "/a.txt");
  ASSERT_EQ(linkLines().size(), 1u);
  std::string line = linkLines()[0];
  std::string id = line.substr(0, line.find('='));
  EXPECT_EQ(line.substr(line.find('=') + 1), files("bob/a.txt"));
  std::string u = "http://127.0.0.1:" + std::to_string(port) + "?linkid=" + id;
  EXPECT_EQ(msgBox(r1.body), "<a href=\"" + u + "\" target=\"_blank\">" + u + "</a>\r\n");
  EXPECT_EQ(msgBox(r2.body), msgBox(r1.body));
  EXPECT_EQ(countOf(logSince(), "link: a.txt"), 2u);

  // The page now offers the unlink icon.
  EXPECT_NE(r2.body.find("?cmd=unlink&fn=/a.txt"), std::string::npos);
  HttpResult r = cmd(c, "unlink", "/a.txt");
  EXPECT_EQ(msgBox(r.body), "Link deleted: (a.txt)");
  EXPECT_TRUE(linkLines().empty());
  EXPECT_NE(logSince().find("unlink: a.txt"), std::string::npos);
  EXPECT_EQ(r.body.find("?cmd=unlink&fn=/a.txt"), std::string::npos);

  cmd(c, "link", "/a.txt");
  ASSERT_EQ(linkLines().size(), 1u);
  EXPECT_NE(linkLines()[0].substr(0, linkLines()[0].find('=')), id);

  // A folder link has no target.
  mkdir("bob/d");
  r = cmd(c, "link", "/d");
  EXPECT_NE(msgBox(r.body).find("\">http://"), std::string::npos);
  EXPECT_EQ(msgBox(r.body).find("_blank"), std::string::npos);
  EXPECT_EQ(linkLines().size(), 2u);
}

TEST_F(Commands, CopyPasteTwiceThenMove) {
  mkdir("bob/dest");
  HttpResult r = cmd(c, "copy", "/a.txt");
  EXPECT_EQ(msgBox(r.body), "copy: a.txt");
  EXPECT_NE(r.body.find("title=\"Insert file (a.txt)\""), std::string::npos);
  EXPECT_NE(r.body.find("title=\"Insert and remove file (a.txt)\""), std::string::npos);

  r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert: a(1).txt");
  r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert: a(2).txt");
  EXPECT_EQ(readFile(files("bob/a(2).txt")), "AAA");
  // The clipboard still offers the file.
  EXPECT_NE(r.body.find("?cmd=ins&fn=/"), std::string::npos);

  mark();
  r = cmd(c, "insx", "/dest/");
  EXPECT_EQ(msgBox(r.body), "Insert: a.txt");
  EXPECT_EQ(readFile(files("bob/dest/a.txt")), "AAA");
  EXPECT_FALSE(exists(files("bob/a.txt")));
  EXPECT_NE(logSince().find("ins: a.txt"), std::string::npos);
  // The moved item is gone, so the page no longer offers the clipboard.
  EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
}

TEST_F(Commands, NamesWithoutExtensionAndFolders) {
  put("bob/README", "R");
  put("bob/photos/p.jpg", "P");
  put("bob/photos/sub/q.jpg", "Q");
  cmd(c, "copy", "/README");
  cmd(c, "ins", "/");
  HttpResult r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert: README(2)");
  r = cmd(c, "copy", "/photos");
  EXPECT_NE(r.body.find("title=\"Insert dir (photos)\""), std::string::npos);
  mark();
  r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert dir: photos (1)");
  r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert dir: photos (2)");
  EXPECT_EQ(readFile(files("bob/photos (2)/sub/q.jpg")), "Q");
  EXPECT_NE(logSince().find("ins dir: photos (1)"), std::string::npos);
}

TEST_F(Commands, FolderIntoItselfIsRefusedAndTheSourceStays) {
  put("bob/photos/p.jpg", "P");
  put("bob/photos/sub/q.jpg", "Q");
  cmd(c, "copy", "/photos");
  for (const char* target : {"/photos/", "/photos/sub/"}) {
    SCOPED_TRACE(target);
    HttpResult r = cmd(c, "insx", target);
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_EQ(msgBox(r.body), "");
    EXPECT_EQ(readFile(files("bob/photos/p.jpg")), "P");
    EXPECT_EQ(readFile(files("bob/photos/sub/q.jpg")), "Q");
    EXPECT_FALSE(exists(files("bob/photos/photos")));
    EXPECT_FALSE(exists(files("bob/photos/sub/photos")));
  }
  // Also when the target is reached through a symbolic link into the source.
  std::filesystem::create_directory_symlink(files("bob/photos/sub"), files("bob/via"));
  cmd(c, "ins", "/via/");
  EXPECT_FALSE(exists(files("bob/photos/sub/photos")));
}

// A request never makes a symbolic link: a link the operator placed is pasted as what it
// points to (a copied relative link would point elsewhere from its new place).
TEST_F(Commands, PastedLinksBecomeCopies) {
  put("shared/doc.txt", "DOC");
  put("shared/dir/in.txt", "IN");
  mkdir("bob/deep/er");
  std::filesystem::create_symlink("../../../shared/doc.txt", files("bob/deep/er/doc.txt"));
  std::filesystem::create_directory_symlink("../../../shared/dir", files("bob/deep/er/dir"));
  cmd(c, "copy", "/deep/er/doc.txt");
  HttpResult r = cmd(c, "ins", "/");
  EXPECT_EQ(msgBox(r.body), "Insert: doc.txt");
  EXPECT_FALSE(std::filesystem::is_symlink(files("bob/doc.txt")));
  EXPECT_EQ(readFile(files("bob/doc.txt")), "DOC");
  cmd(c, "copy", "/deep/er/dir");
  r = cmd(c, "insx", "/");
  EXPECT_EQ(msgBox(r.body), "Insert dir: dir");
  EXPECT_FALSE(std::filesystem::is_symlink(files("bob/dir")));
  EXPECT_EQ(readFile(files("bob/dir/in.txt")), "IN");
  // The move removed the link, never what it pointed to.
  EXPECT_FALSE(exists(files("bob/deep/er/dir")));
  EXPECT_EQ(readFile(files("shared/dir/in.txt")), "IN");
}

TEST_F(Commands, WithoutChangeRightPasteOnlyCopies) {
  mkdir("bob/ro");
  put("bob/ro/.acc", "*=rw\r\n");
  put("bob/ro/f.txt", "F");
  HttpResult r = cmd(c, "copy", "/ro/f.txt");
  EXPECT_NE(r.body.find("clipboard.png"), std::string::npos);
  EXPECT_EQ(r.body.find("clipboardx.png"), std::string::npos);
  r = cmd(c, "insx", "/");
  EXPECT_EQ(msgBox(r.body), "Insert: f.txt");
  EXPECT_TRUE(exists(files("bob/ro/f.txt")));
  EXPECT_TRUE(exists(files("bob/f.txt")));
}

TEST_F(Commands, VanishedClipboardItemIsDropped) {
  cmd(c, "copy", "/a.txt");
  std::filesystem::remove(files("bob/a.txt"));
  HttpResult r = page(c, "cmd=refs&fn=/");
  EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
  // Even when the file comes back, the clipboard was emptied.
  put("bob/a.txt", "AAA");
  r = page(c, "cmd=refs&fn=/");
  EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
  r = cmd(c, "ins", "/");
  EXPECT_FALSE(exists(files("bob/a(1).txt")));
}

// Each rule of the gating refuses quietly: nothing changes, no message, no log line.
TEST_F(Commands, GatingRules) {
  mkdir("bob/prot");
  put("bob/prot/.acc", "*=rwxdr\r\n");
  put("bob/nolink.txt", "N");
  cmd(c, "link", "/a.txt");  // a link the "unlink" case must keep
  cmd(c, "copy", "/a.txt");  // a clipboard the paste cases must not use
  page(c, "cmd=refs&fn=/");
  struct Case {
    const char* rights;
    const char* cmd;
    const char* fn;
    const char* extra;
  };
  const Case cases[] = {
      // 1: creadir, unlink, ins, insx need "w"
      {"rx", "creadir", "/new", ""},
      {"rx", "unlink", "/a.txt", ""},
      {"rx", "ins", "/", ""},
      {"rx", "insx", "/", ""},
      {"rx", "up", "/", ""},
      // 2: del, ren need "x"
      {"rw", "del", "/a.txt", ""},
      {"rw", "ren", "/a.txt", "&nn=b.txt"},
      // 3: show, get, copy need "r"
      {"wx", "show", "/a.txt", ""},
      {"wx", "get", "/a.txt", ""},
      // 4: link without "w" and without a link
      {"rx", "link", "/nolink.txt", ""},
      // 5: a protected folder is not renamed, unlinked or deleted
      {"rwx", "ren", "/prot", "&nn=p2"},
      {"rwx", "del", "/prot", ""},
      {"rwx", "unlink", "/prot", ""},
      // 6: nor linked when it has no link yet
      {"rwx", "link", "/prot", ""},
      // 7: commands on the folder itself
      {"rwx", "creadir", "/", ""},
      {"rwx", "ren", "/", "&nn=x"},
      {"rwx", "del", "/", ""},
      {"rwx", "link", "/", ""},
      {"rwx", "unlink", "/", ""},
      {"rwx", "copy", "/", ""},
      {"rwx", "show", "/", ""},
      {"rwx", "del", "/..", ""},
      {"rwx", "del", "/.", ""},
      // 8: the access file without "a"
      {"rwx", "get", "/.acc", ""},
      {"rwx", "del", "/.acc", ""},
      {"rwx", "copy", "/.acc", ""},
      {"rwx", "ren", "/.acc", "&nn=acc.txt"},
      // names the service never creates
      {"rwx", "creadir", "/.hidden", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.rights) + " " + k.cmd + " " + k.fn);
    rootRights(k.rights);
    std::string before = readFile(files("bob/.acc"));
    mark();
    HttpResult r = cmd(c, k.cmd, k.fn, k.extra);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_EQ(msgBox(r.body), "");
    EXPECT_EQ(logSince(), "");
    EXPECT_EQ(readFile(files("bob/a.txt")), "AAA");
    EXPECT_TRUE(std::filesystem::is_directory(files("bob/prot")));
    EXPECT_EQ(readFile(files("bob/.acc")), before);
    EXPECT_FALSE(exists(files("bob/a(1).txt")));
    EXPECT_FALSE(exists(files("bob/new")));
    EXPECT_FALSE(exists(files("bob/b.txt")));
    EXPECT_FALSE(exists(files("bob/acc.txt")));
    EXPECT_FALSE(exists(files("bob/.hidden")));
    EXPECT_EQ(linkLines().size(), 1u);
  }
  // The clipboard mark of the copy case was refused: the clipboard still holds a.txt.
  rootRights("rwx");
  HttpResult r = page(c, "cmd=refs&fn=/");
  EXPECT_NE(r.body.find("Insert file (a.txt)"), std::string::npos);
}

TEST_F(Commands, ProtectedFolderWithALinkShowsIt) {
  mkdir("bob/prot");
  cmd(c, "link", "/prot");  // made before the folder got protected
  put("bob/prot/.acc", "*=rwxdr\r\n");
  put("bob/prot/inner.txt", "I");
  HttpResult r = page(c, "cmd=refs&fn=/");
  EXPECT_NE(r.body.find("?cmd=link&fn=/prot\""), std::string::npos);
  EXPECT_EQ(r.body.find("?cmd=unlink&fn=/prot\""), std::string::npos);
  EXPECT_EQ(r.body.find("?cmd=del&fn=/prot\""), std::string::npos);
  EXPECT_EQ(r.body.find("ren('prot')"), std::string::npos);
  r = cmd(c, "link", "/prot");
  EXPECT_NE(msgBox(r.body).find("?linkid="), std::string::npos);
  // Copy but no move.
  r = cmd(c, "copy", "/prot");
  EXPECT_EQ(r.body.find("clipboardx.png"), std::string::npos);
  // Inside, the protection does not apply: its files can be deleted.
  r = cmd(c, "del", "/prot/inner.txt");
  EXPECT_EQ(msgBox(r.body), "deleted: inner.txt");
}

TEST_F(Commands, AccessFileUnderTheARight) {
  rootRights("rwxa");
  HttpResult r = cmd(c, "get", "/.acc");
  EXPECT_EQ(r.body, "*=rwxa\r\n");
  // Copy it, then try to paste it into a folder without "a".
  mkdir("bob/plain");
  put("bob/plain/.acc", "*=rwx\r\n");
  cmd(c, "copy", "/.acc");
  mark();
  r = cmd(c, "ins", "/plain/");
  EXPECT_EQ(readFile(files("bob/plain/.acc")), "*=rwx\r\n");
  EXPECT_FALSE(exists(files("bob/plain/.acc(1)")));
  EXPECT_EQ(logSince().find("ins"), std::string::npos);
}

TEST_F(Commands, UnknownAndRepeatedCommandsOnlyShowTheFolder) {
  for (const char* query : {"cmd=format&fn=/a.txt", "cmd=DEL&fn=/a.txt", "cmd=refs&cmd=del&fn=/a.txt",
                            "cmd=del&cmd=del&fn=/a.txt", "cmd=logout2&fn=/a.txt"}) {
    SCOPED_TRACE(query);
    mark();
    HttpResult r = page(c, query);
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_TRUE(exists(files("bob/a.txt")));
    EXPECT_EQ(logSince(), "");
  }
}

// A page of another site cannot make a logged-in browser change anything; links within
// Tessaro's own pages keep working.
TEST_F(Commands, CrossSiteRequestsAreRefused) {
  const std::string self = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::vector<std::string> headers;
    bool refused;
  };
  const Case cases[] = {
      {{"Sec-Fetch-Site: cross-site"}, true},
      {{"Sec-Fetch-Site: Cross-Site"}, true},
      {{"Origin: http://evil.example"}, true},
      {{"Origin: null"}, true},
      {{"Origin: http://127.0.0.1:1"}, true},
      {{"Origin: " + self + "x"}, true},
      {{"Origin: " + self}, false},
      {{"Sec-Fetch-Site: same-origin", "Origin: " + self}, false},
      {{"Sec-Fetch-Site: none"}, false},
      {{}, false},
  };
  int n = 0;
  for (const auto& k : cases) {
    std::string name = "f" + std::to_string(n++) + ".txt";
    SCOPED_TRACE(name + (k.headers.empty() ? "" : " " + k.headers[0]));
    put("bob/" + name, "F");
    mark();
    HttpResult r = cmd(c, "del", "/" + name, "", k.headers);
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_EQ(exists(files("bob/" + name)), k.refused);
    EXPECT_EQ(logSince().find("Err: cross-site del") != std::string::npos, k.refused) << logSince();
  }
  // Every state-changing command is covered; navigation and downloads are not.
  for (const char* k : {"creadir", "ren", "link", "unlink", "copy", "ins", "insx", "up"}) {
    mark();
    cmd(c, k, "/zz", "&nn=yy", {"Sec-Fetch-Site: cross-site"});
    EXPECT_NE(logSince().find(std::string("Err: cross-site ") + k), std::string::npos) << k;
  }
  EXPECT_FALSE(exists(files("bob/zz")));
  EXPECT_EQ(cmd(c, "get", "/a.txt", "", {"Sec-Fetch-Site: cross-site"}).body, "AAA");
  mkdir("bob/sub");
  EXPECT_EQ(currentLnk(cmd(c, "dir", "/sub/", "", {"Origin: http://evil.example"}).body), "/sub/");
}

TEST_F(Commands, CrossSiteUploadIsRefused) {
  HttpResult r = c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/"}}, {{"file1", "up.txt", "", "U"}},
                                 {"Origin: http://evil.example"});
  EXPECT_TRUE(isFolderPage(r.body));
  EXPECT_FALSE(exists(files("bob/up.txt")));
  r = c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/"}}, {{"file1", "up.txt", "", "U"}});
  EXPECT_EQ(readFile(files("bob/up.txt")), "U");
}

// Many sessions making and removing links at once, and two requests of one session at
// once: links.txt stays whole, one record per path, and matches the table in memory.
TEST_F(Commands, ConcurrentLinkCommandsKeepTheTableWhole) {
  const int kSessions = 6, kFiles = 4;
  for (int f = 0; f < kFiles; ++f) put("bob/l" + std::to_string(f) + ".txt", "L");
  std::vector<std::thread> ts;
  std::atomic<int> failures{0};
  for (int s = 0; s < kSessions; ++s) {
    ts.emplace_back([&, s] {
      HttpClient hc;
      if (!login(hc, "bob")) {
        ++failures;
        return;
      }
      for (int round = 0; round < 3; ++round)
        for (int f = 0; f < kFiles; ++f) {
          std::string fn = "/l" + std::to_string(f) + ".txt";
          HttpResult r = cmd(hc, (s + round) % 3 == 2 ? "unlink" : "link", fn);
          if (r.status != 200) ++failures;
        }
    });
  }
  // The same session twice at once (two connections with one session cookie).
  const std::string cookie = "Cookie: IDHTTPSESSIONID=" + c.cookie("IDHTTPSESSIONID");
  for (int k = 0; k < 2; ++k)
    ts.emplace_back([&, k] {
      HttpClient hc;
      for (int i = 0; i < 6; ++i) {
        HttpResult r = cmd(hc, i % 2 == k ? "link" : "unlink", "/a.txt", "", {cookie});
        if (r.status != 200 || !isFolderPage(r.body)) ++failures;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);

  auto lines = linkLines();
  std::set<std::string> ids, paths;
  for (auto& l : lines) {
    size_t eq = l.find('=');
    ASSERT_NE(eq, std::string::npos) << l;
    std::string id = l.substr(0, eq), path = l.substr(eq + 1);
    EXPECT_TRUE(ids.insert(id).second) << l;
    EXPECT_TRUE(paths.insert(path).second) << l;
    EXPECT_TRUE(exists(path)) << l;
  }
  auto mem = linksSnapshot();
  ASSERT_EQ(mem->count(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ((*mem)[i], lines[i]);
}

}  // namespace
