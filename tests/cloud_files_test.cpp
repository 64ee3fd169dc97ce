// The folder page through a real listener: rows and icons by rights, their order,
// thumbnails, date and size, hidden and special entries, uploads into the current folder,
// and names that must show as themselves (never filled in as placeholders).
#include "tests/support/cloudfixture.h"

#include "util/datetime.h"

#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Reads the file's modification time and formats it the way the listing does, so the expected row
// holds the same date text whatever the locale. The result of stat is not checked; on failure the
// zero-filled struct formats the epoch.
std::string dateOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return fmtDateTimeLocale(unixToDT(st.st_mtime));
}

// Each test gets a running server with the test users, and its client c is already logged in as
// bob. An ASSERT failing in SetUp stops the test before its body runs.
class FilesPage : public CloudFixture {
 protected:
  HttpClient c;
  void SetUp() override {
    CloudFixture::SetUp();
    logToFiles();
    addTestUsers();
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(login(c, "bob"));
  }
};

TEST_F(FilesPage, RowsInOrderWithAllIcons) {
  mkdir("bob/sub/B");
  mkdir("bob/sub/a");
  put("bob/sub/Z.txt", "zz");
  // The size 1234567 is large enough to need thousands separators. The expected row builds them
  // with fmtThousands, so the check does not depend on the separator character.
  std::string big = put("bob/sub/b.txt", std::string(1234567, 'x'));
  HttpResult r = cmd(c, "dir", "/sub/");
  std::string t = rows(r.body);
  // "..", then folders, then files, each group sorted without case.
  size_t up = t.find("dirup.png"), a = t.find(">a</a>"), B = t.find(">B</a>"), b = t.find(">b.txt</a>"),
         z = t.find(">Z.txt</a>");
  // Only the ".." position is asserted. A missing name yields npos, the largest value, which
  // breaks the ordering check below anyway.
  ASSERT_NE(up, std::string::npos);
  EXPECT_TRUE(up < a && a < B && B < b && b < z) << t;

  // The ".." row has only the up icon, no copy, link, rename or delete. Its date column shows
  // "<dir>" and its size column is blank.
  EXPECT_NE(t.find("<tr><td><a href=\"?cmd=dir&fn=/sub/..\"><img src=\"/dirup.png\" title=\"Back\" alt=\"Back\" "
                   "border=\"0\"></a>&nbsp;</td><td><a href=\"?cmd=dir&fn=/sub/..\">..</a></td><td "
                   "align=right>&lt;dir&gt;</td><td align=right> </td></tr>"),
            std::string::npos);
  // A folder row has open, copy, link, rename and delete (with a "Delete Directory" prompt), but
  // no show or download. Here the link icon appears with no link made, unlike in the read-only
  // folder.
  EXPECT_NE(
      t.find("<tr><td><a href=\"?cmd=dir&fn=/sub/a\"><img src=\"/dir.png\" title=\"Open\" alt=\"Open\" "
             "border=\"0\"></a>&nbsp;<a href=\"?cmd=copy&fn=/sub/a\"><img src=\"/copy.png\" title=\"Copy\" "
             "alt=\"Copy\" border=\"0\"></a> <a href=\"?cmd=link&fn=/sub/a\"><img src=\"/link.png\" title=\"Link\" "
             "alt=\"Link\" border=\"0\"></a> <a onclick=\"return ren('a');\" href=\"?cmd=ren\"><img "
             "src=\"/modify.png\" title=\"Rename\" alt=\"Rename\" border=\"0\"></a>&nbsp;<a onclick=\"return "
             "confirm('Delete Directory: a?');\" href=\"?cmd=del&fn=/sub/a\"><img src=\"/del.png\" title=\"Delete\" "
             "alt=\"Delete\" border=\"0\"></a></td><td><a href=\"?cmd=dir&fn=/sub/a\">a</a></td><td "
             "align=right>&lt;dir&gt;</td><td align=right> </td></tr>"),
      std::string::npos)
      << t;
  // A file row opens "show" in a new tab and adds download. Its date and size columns come from
  // the file on disk.
  EXPECT_NE(
      t.find("<tr><td><a target=\"_blank\" href=\"?cmd=show&fn=/sub/b.txt\"><img src=\"/show.png\" title=\"Show\" "
             "alt=\"Show\" border=\"0\"></a>&nbsp;<a href=\"?cmd=get&fn=/sub/b.txt\"><img src=\"/down.png\" "
             "title=\"Download\" alt=\"Download\" border=\"0\"></a>&nbsp;<a href=\"?cmd=copy&fn=/sub/b.txt\"><img "
             "src=\"/copy.png\" title=\"Copy\" alt=\"Copy\" border=\"0\"></a> <a href=\"?cmd=link&fn=/sub/b.txt\"><img "
             "src=\"/link.png\" title=\"Link\" alt=\"Link\" border=\"0\"></a>&nbsp;<a onclick=\"return "
             "ren('b.txt');\" href=\"?cmd=ren\"><img src=\"/modify.png\" title=\"Rename\" alt=\"Rename\" "
             "border=\"0\"></a>&nbsp;<a onclick=\"return confirm('Delete File: b.txt?');\" "
             "href=\"?cmd=del&fn=/sub/b.txt\"><img src=\"/del.png\" title=\"Delete\" alt=\"Delete\" "
             "border=\"0\"></a></td><td><a target=\"_blank\" href=\"?cmd=show&fn=/sub/b.txt\">b.txt</a></td><td "
             "align=right>" +
             dateOf(big) + "</td><td align=right>" + fmtThousands(1234567) + "</td></tr>"),
      std::string::npos)
      << t;
  // The header row, the path bar and the upload form with the current folder.
  EXPECT_NE(r.body.find("<div class=\"table-responsive\"><table class=\"list table table-striped\"><tr><th><a "
                        "href=\"?cmd=refs&fn=/sub/\"><img src=\"/refresh.png\" title=\"Refresh\" alt=\"Refresh\" "
                        "border=\"0\"></a></th><th>Name</th><th class=\"right\" align=right>Date</th><th "
                        "class=\"right\" align=right>Size</th></tr>"),
            std::string::npos);
  // The path bar starts with "*" (fn=*:), then an empty link to the root, then one link per folder
  // level, each ending in "/".
  EXPECT_NE(r.body.find("<h4><a href=\"?cmd=dir&fn=*:\">*</a><a href=\"?cmd=dir&fn=/\"></a>/<a "
                        "href=\"?cmd=dir&fn=/sub/\">sub</a>/</h4>"),
            std::string::npos);
  // The upload form's lnk field carries the current folder, so uploads go there.
  EXPECT_NE(r.body.find("id=\"lnk\" value=\"/sub/\""), std::string::npos);
  // The root has neither path bar nor ".." row.
  r = page(c, "cmd=home");
  EXPECT_EQ(r.body.find("<h4>"), std::string::npos);
  EXPECT_EQ(rows(r.body).find("dirup.png"), std::string::npos);
}

// Thumbnails depend on the extension, matched without case ("JPG", "Png"). Only jpg, gif, png and
// bmp get a /tn/ image; jpeg and tif do not.
TEST_F(FilesPage, ThumbnailsForPictureExtensionsOnly) {
  for (const char* n : {"a.JPG", "b.jpeg", "c.gif", "d.png", "e.bmp", "f.tif", "g.Png"}) put(std::string("bob/") + n);
  std::string t = rows(page(c, "").body);
  for (const char* n : {"a.JPG", "c.gif", "d.png", "e.bmp", "g.Png"})
    EXPECT_NE(t.find(std::string("<img src=\"/tn/") + n + "\" alt=\"" + n + "\" border=\"0\"> " + n + "</a>"),
              std::string::npos)
        << n;
  for (const char* n : {"b.jpeg", "f.tif"}) EXPECT_EQ(t.find(std::string("/tn/") + n), std::string::npos) << n;
}

// A name that looks like a placeholder shows as itself, in rows, path bar and messages;
// characters of HTML and script are escaped where they stand.
TEST_F(FilesPage, NamesShowAsThemselves) {
  // Braces and brackets make these names look like page placeholders. They must appear as
  // character references (&#123;, &#91;) in text and as %7B / %5B in links.
  put("bob/{menu}.txt");
  put("bob/[login].txt");
  put("bob/a&b<i>\"q\".txt");
  put("bob/it's.txt");
  put("bob/back\\slash.txt");
  mkdir("bob/{submenu}");
  mkdir("bob/[e_login]");
  HttpResult r = page(c, "");
  std::string t = rows(r.body);
  EXPECT_NE(t.find(">&#123;menu}.txt</a>"), std::string::npos);
  EXPECT_NE(t.find("?cmd=get&fn=/%7Bmenu%7D.txt\""), std::string::npos);
  EXPECT_NE(t.find(">&#91;login].txt</a>"), std::string::npos);
  EXPECT_NE(t.find("?cmd=get&fn=/%5Blogin%5D.txt\""), std::string::npos);
  EXPECT_NE(t.find(">&#91;e_login]</a>"), std::string::npos);
  // The folder named "[e_login]" must not be expanded into the login error text.
  EXPECT_EQ(t.find("Error login"), std::string::npos);
  EXPECT_NE(t.find(">a&amp;b&lt;i&gt;&quot;q&quot;.txt</a>"), std::string::npos);
  EXPECT_NE(t.find("ren('a&amp;b&lt;i&gt;&quot;q&quot;.txt')"), std::string::npos);
  EXPECT_NE(t.find("?cmd=get&fn=/a%26b%3Ci%3E%22q%22.txt\""), std::string::npos);
  // Inside the JavaScript string literals of ren() and confirm(), an apostrophe gets a backslash
  // and a backslash is doubled.
  EXPECT_NE(t.find("ren('it\\'s.txt')"), std::string::npos);
  EXPECT_NE(t.find("confirm('Delete File: it\\'s.txt?')"), std::string::npos);
  EXPECT_NE(t.find("ren('back\\\\slash.txt')"), std::string::npos);
  // No raw "<i>" anywhere shows that the HTML in the file name was escaped, not rendered.
  EXPECT_EQ(t.find("<i>"), std::string::npos);
  // The menu is in the page once: "{menu}" in a row was not filled in.
  EXPECT_EQ(countOf(r.body, "<a href=\"/help\">Help</a>"), 1u);

  // Path bar, upload form and messages.
  r = cmd(c, "dir", "/{submenu}/");
  EXPECT_NE(r.body.find("<a href=\"?cmd=dir&fn=/%7Bsubmenu%7D/\">&#123;submenu}</a>/</h4>"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"lnk\" value=\"/&#123;submenu}/\""), std::string::npos);
  // Creating a folder with a bracketed name: the message shows it escaped, while the folder on
  // disk keeps the exact name.
  r = cmd(c, "creadir", "/{submenu}/[created]");
  EXPECT_EQ(msgBox(r.body), "created: &#91;created]");
  EXPECT_TRUE(std::filesystem::is_directory(files("bob/{submenu}/[created]")));
  r = cmd(c, "copy", "/{menu}.txt");
  EXPECT_EQ(msgBox(r.body), "copy: &#123;menu}.txt");
  EXPECT_NE(r.body.find("title=\"Insert file (&#123;menu}.txt)\""), std::string::npos);
  // The download by the raw, unescaped name returns the content that put wrote. This shows the
  // escaping applies only to the page, not to the path.
  r = cmd(c, "get", "/a&b<i>\"q\".txt");
  EXPECT_EQ(r.body, "x");
}

// Dot files, dot folders, the .acc file, a FIFO and a Unix socket must stay out of the listing. A
// symlink to a regular file must still be listed.
TEST_F(FilesPage, HiddenAndSpecialEntriesAreNotListed) {
  put("bob/.hidden.txt");
  put("bob/.hdir/x");
  put("bob/shown.txt", "S");
  put("bob/.acc", "*=rwx\r\n");
  // Opening this FIFO for reading would block until a writer appears. The 404 checks below show
  // the request is answered without opening it.
  ASSERT_EQ(::mkfifo(files("bob/pipe").c_str(), 0644), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::string sp = files("bob/sock");
  // sun_path has a fixed size. If the fixture path does not fit, or bind fails, the socket checks
  // are skipped instead of failing.
  bool haveSock = sp.size() < sizeof sa.sun_path;
  if (haveSock) {
    std::strcpy(sa.sun_path, sp.c_str());
    haveSock = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  std::filesystem::create_symlink(files("bob/shown.txt"), files("bob/alias.txt"));
  std::string t = rows(page(c, "").body);
  EXPECT_NE(t.find(">shown.txt</a>"), std::string::npos);
  EXPECT_NE(t.find(">alias.txt</a>"), std::string::npos);  // a link placed by the operator is followed
  // Pipe and socket are searched for as ">name<", the link text, so the same letters elsewhere in
  // the page do not count.
  for (const char* n : {".hidden", ".hdir", ">pipe<", ">sock<", ".acc"}) EXPECT_EQ(t.find(n), std::string::npos) << n;
  // A pipe is never served (and never blocks the request).
  EXPECT_EQ(cmd(c, "get", "/pipe").status, 404);
  EXPECT_EQ(cmd(c, "show", "/pipe").status, 404);
  if (haveSock) {
    EXPECT_EQ(cmd(c, "get", "/sock").status, 404);
  }
  ::close(s);
  EXPECT_EQ(cmd(c, "get", "/alias.txt").body, "S");
  // Hidden entries are not reachable by name either.
  for (const char* q : {"cmd=get&fn=/.hidden.txt", "cmd=get&fn=/.hdir/x", "cmd=dir&fn=/.hdir/", "cmd=del&fn=/.hidden.txt",
                        "cmd=copy&fn=/.hdir", "cmd=dir&fn=/.hdir/../.hdir/"}) {
    // Every request for a hidden entry falls back to the root folder page. No clipboard icon means
    // the copy of .hdir was not recorded.
    SCOPED_TRACE(q);
    HttpResult r = page(c, q);
    EXPECT_TRUE(isFolderPage(r.body));
    EXPECT_EQ(currentLnk(r.body), "/");
    EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
  }
  // The hidden file survives the del request above.
  EXPECT_TRUE(exists(files("bob/.hidden.txt")));
}

// Rights "r": show, download and copy; a link icon only where a link exists; no upload
// form, no clipboard icons.
TEST_F(FilesPage, ReadOnlyFolder) {
  // The link on two.txt and the clipboard copy are made before .acc limits the folder to "r", so
  // both exist when the folder is listed.
  put("bob/ro/one.txt");
  put("bob/ro/two.txt");
  put("bob/ro/inner/x");
  put("bob/top.txt");
  cmd(c, "link", "/ro/two.txt");
  cmd(c, "copy", "/top.txt");
  put("bob/ro/.acc", "*=r\r\n");
  HttpResult r = cmd(c, "dir", "/ro/");
  std::string t = rows(r.body);
  EXPECT_NE(t.find("?cmd=show&fn=/ro/one.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=get&fn=/ro/one.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=copy&fn=/ro/one.txt\""), std::string::npos);
  EXPECT_EQ(t.find("?cmd=link&fn=/ro/one.txt\""), std::string::npos);
  EXPECT_NE(t.find("?cmd=link&fn=/ro/two.txt\""), std::string::npos);
  // Even two.txt, which has a link, offers no unlink under read-only rights.
  EXPECT_EQ(t.find("?cmd=unlink"), std::string::npos);
  EXPECT_EQ(t.find("?cmd=del"), std::string::npos);
  EXPECT_EQ(t.find("ren("), std::string::npos);
  // The inner folder gets no link icon because no link exists for it.
  EXPECT_EQ(t.find("?cmd=link&fn=/ro/inner\""), std::string::npos);
  EXPECT_EQ(r.body.find("id=\"lnk\""), std::string::npos);
  // The clipboard entry from the copy above exists, but no insert icon shows without write rights.
  EXPECT_EQ(r.body.find("clipboard.png"), std::string::npos);
  // Its existing link is still handed out.
  EXPECT_NE(msgBox(cmd(c, "link", "/ro/two.txt").body).find("?linkid="), std::string::npos);
}

// With "wx" and no "r", rows() is empty, yet the lnk field remains set to the current folder.
TEST_F(FilesPage, WithoutReadOnlyTheHeaderRow) {
  put("bob/wo/f.txt");
  put("bob/wo/d/x");
  put("bob/wo/.acc", "*=wx\r\n");
  HttpResult r = cmd(c, "dir", "/wo/");
  EXPECT_EQ(currentLnk(r.body), "/wo/");
  EXPECT_EQ(rows(r.body), "");
  // Uploads still work there (write without read).
  r = c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/wo/"}}, {{"file1", "drop.txt", "", "D"}});
  EXPECT_EQ(readFile(files("bob/wo/drop.txt")), "D");
}

TEST_F(FilesPage, UploadsIntoTheCurrentFolder) {
  mkdir("bob/in");
  cmd(c, "dir", "/in/");
  HttpResult r = c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/in/"}},
                                 {{"file1", "u.txt", "", "U1"}, {"file2", "u.txt", "", "U2"}, {"file3", ".acc", "", "*=rwxa"}});
  EXPECT_EQ(readFile(files("bob/in/u.txt")), "U1");
  EXPECT_EQ(readFile(files("bob/in/u(1).txt")), "U2");
  EXPECT_FALSE(exists(files("bob/in/.acc")));  // access files only under "a"
  EXPECT_NE(msgBox(r.body).find("u(1).txt"), std::string::npos);
  EXPECT_NE(logAll().find("upload: " + files("bob/in/u.txt")), std::string::npos);

  // Under "a" the access file may be uploaded.
  put("bob/adm/.acc", "*=rwxa\r\n");
  mkdir("bob/adm/child");
  cmd(c, "dir", "/adm/child/");
  c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/adm/child/"}}, {{"file1", ".acc", "", "*=r"}});
  EXPECT_EQ(readFile(files("bob/adm/child/.acc")), "*=r");

  // Without "w" nothing is saved.
  put("bob/ro/.acc", "*=r\r\n");
  cmd(c, "dir", "/ro/");
  c.postMultipart(url("/"), {{"cmd", "up"}, {"fn", "/ro/"}}, {{"file1", "no.txt", "", "N"}});
  EXPECT_FALSE(exists(files("bob/ro/no.txt")));
  // Only the upload command saves files.
  cmd(c, "dir", "/in/");
  // A multipart post carrying cmd "refs" includes a file, but nothing is written; only "up" stores
  // uploads.
  c.postMultipart(url("/"), {{"cmd", "refs"}, {"fn", "/in/"}}, {{"file1", "refs.txt", "", "R"}});
  EXPECT_FALSE(exists(files("bob/in/refs.txt")));
}

}  // namespace
