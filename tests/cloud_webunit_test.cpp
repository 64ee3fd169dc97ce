// TWebUnit: settings and their defaults, the start sequence, the data files with their
// modification stamps, the link table (purge, busy flag, atomic save) and the encodings
// of data files.
#include "tests/support/cloudfixture.h"

#include "util/datafile.h"

#include <arpa/inet.h>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Sets a file's modification time (seconds since 1970).
void setMtime(const std::string& path, time_t t) {
  utimbuf b{t, t};
  ASSERT_EQ(::utime(path.c_str(), &b), 0);
}

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Names in a folder that begin with prefix.
std::vector<std::string> filesLike(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

// An even local time, so that t and t + 1 share one 2-second stamp.
time_t evenLocalTime() {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 14;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

class WebUnitTest : public CloudFixture {};

TEST_F(WebUnitTest, StampIsDosDateAndTime) {
  std::string f = home.write("x.txt", "x");
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 15;
  tm.tm_min = 4;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  setMtime(f, std::mktime(&tm));
  int32_t want = static_cast<int32_t>(((2026 - 1980) << 9 | 12 << 5 | 14) << 16 | (15 << 11 | 4 << 5 | 3));
  EXPECT_EQ(fileStamp(f), want);
  EXPECT_EQ(fileStamp(home.path() + "missing.txt"), -1);
}

TEST_F(WebUnitTest, DefaultsWithoutSettingsFile) {
  WebSrv = new TWebSrv;
  WebUnit = new TWebUnit;
  EXPECT_EQ(WebUnit->FilePath, home.path() + "files/");
  EXPECT_EQ(WebUnit->Ini("Port", "8080"), "8080");
  EXPECT_EQ(WebUnit->Ini("Title", "Tessaro"), "Tessaro");
  EXPECT_EQ(WebUnit->Ini("LangId", ""), "");
  EXPECT_EQ(WebUnit->UsersFile, home.path() + "users.txt");
  EXPECT_TRUE(home.exists("log"));
  // A missing section gives the defaults too.
  home.write("tessaro.ini", "[Other]\r\nPort=1234\r\nTitle=X\r\n");
  EXPECT_EQ(WebUnit->Ini("Port", "8080"), "8080");
  EXPECT_EQ(WebUnit->Ini("Title", "Tessaro"), "Tessaro");
  // Writing goes to the section "Tessaro" and only when the value differs.
  WebUnit->Ini("Title", "Mine", true);
  EXPECT_EQ(WebUnit->Ini("Title", "Tessaro"), "Mine");
}

TEST_F(WebUnitTest, SettingsAsWritten) {
  extraIni = "Title=\"Family Files\"\r\nLangId=en\r\nFilePath=/srv/data\r\nUploadExt=jpg,png\r\n";
  // A port with trailing junk counts by its leading digits.
  home.write("tessaro.ini", "[Tessaro]\r\nPort=" + std::to_string(port) + "x\r\n" + extraIni);
  WebSrv = new TWebSrv;
  WebUnit = new TWebUnit;
  ASSERT_TRUE(WebUnit->Start());
  EXPECT_EQ(HttpPort, port);
  EXPECT_EQ(SslPort, 0);
  EXPECT_EQ(UploadExt, "jpg,png");
  EXPECT_EQ(WebUnit->FilePath, "/srv/data");  // used exactly as written
  {
    std::lock_guard<std::mutex> g(WebSrv->varsLock);
    EXPECT_EQ(WebSrv->vars.values("H1Title"), "Family Files");
    EXPECT_EQ(WebSrv->vars.values("Title"), "Tessaro");
    EXPECT_EQ(WebSrv->vars.values("version"), "v " + ProgramVersion + ", ");
    EXPECT_EQ(WebSrv->vars.values("menuright"), "{logout}");
    EXPECT_EQ(WebSrv->lang.values("SIGNIN"), "Signed in");
  }
  HttpClient c;
  EXPECT_EQ(c.get(url("/")).status, 200);
}

TEST_F(WebUnitTest, UsersReloadFollowsTheStamp) {
  std::string f = home.write("users.txt", "ann=1\r\n");
  time_t t = evenLocalTime();
  setMtime(f, t);
  ASSERT_TRUE(startServer());
  EXPECT_EQ(WebUnit->users()->values("ann"), "1");

  // Saved again within the same 2 seconds: the loaded version stays.
  home.write("users.txt", "ann=2\r\n");
  setMtime(f, t + 1);
  WebUnit->LoadUsers();
  EXPECT_EQ(WebUnit->users()->values("ann"), "1");

  setMtime(f, t + 2);
  WebUnit->LoadUsers();
  EXPECT_EQ(WebUnit->users()->values("ann"), "2");
  EXPECT_EQ(WebUnit->UserFileAge.load(), fileStamp(f));
}

TEST_F(WebUnitTest, StartTwiceRereadsAliasList) {
  std::string f = home.write("alias.txt", "bob:photos=/srv/a;r\r\n");
  time_t t = evenLocalTime();
  setMtime(f, t);
  ASSERT_TRUE(startServer());
  EXPECT_EQ(WebUnit->aliases()->count(), 1u);
  // Changed without a new stamp: LoadAlias keeps the list, a restart reads it afresh.
  home.write("alias.txt", "bob:photos=/srv/b;r\r\nbob:music=/srv/m\r\n");
  setMtime(f, t);
  WebUnit->LoadAlias();
  EXPECT_EQ(WebUnit->aliases()->values("bob:photos"), "/srv/a;r");
  ASSERT_TRUE(WebUnit->Start());
  EXPECT_EQ(WebUnit->aliases()->values("bob:photos"), "/srv/b;r");
  EXPECT_EQ(WebUnit->aliases()->count(), 2u);
  // The listener still answers after the restart.
  HttpClient c;
  EXPECT_EQ(c.get(url("/")).status, 200);
  // A removed alias file empties the list.
  ::unlink(f.c_str());
  WebUnit->LoadAlias();
  EXPECT_EQ(WebUnit->aliases()->count(), 0u);
}

TEST_F(WebUnitTest, PurgeRewritesLinksOnlyWhenARecordIsDropped) {
  std::string kept = home.write("files/bob/a.txt", "a");
  std::string dir = home.path() + "files/bob";
  std::string lf = home.write("links.txt", "Id1=" + kept + "\r\nId2=" + dir + "\r\n");
  time_t t = evenLocalTime();
  setMtime(lf, t);
  ino_t ino = inodeOf(lf);
  ASSERT_TRUE(startServer());
  EXPECT_EQ(linksSnapshot()->count(), 2u);
  EXPECT_EQ(inodeOf(lf), ino);  // nothing dropped: not rewritten
  EXPECT_EQ(fileStamp(lf), WebUnit->LinkFileAge.load());

  // A shared file deleted while the service was stopped is gone after the next start.
  ::unlink(kept.c_str());
  ASSERT_TRUE(WebUnit->Start());
  EXPECT_EQ(linksSnapshot()->count(), 1u);
  EXPECT_EQ(linksSnapshot()->values("Id2"), dir);
  EXPECT_EQ(home.read("links.txt"), "Id2=" + dir + "\r\n");
  EXPECT_NE(inodeOf(lf), ino);
  EXPECT_EQ(WebUnit->LinkFileAge.load(), fileStamp(lf));
  EXPECT_TRUE(filesLike(home.path(), ".links.txt").empty());
}

TEST_F(WebUnitTest, LinkTableAndItsFile) {
  ASSERT_TRUE(startServer());
  EXPECT_EQ(linksSnapshot()->count(), 0u);  // no links.txt: empty table
  EXPECT_EQ(WebUnit->LinkFileAge.load(), -1);
  EXPECT_FALSE(home.exists("links.txt"));

  std::string dir = home.path() + "files";
  std::string lf = home.write("links.txt", "A1=" + dir + "\r\n");
  WebUnit->LoadLink();
  EXPECT_EQ(linksSnapshot()->values("A1"), dir);

  // Deleting links.txt while running leaves the table in memory unchanged.
  ::unlink(lf.c_str());
  WebUnit->LoadLink();
  EXPECT_EQ(linksSnapshot()->values("A1"), dir);
  // The next save writes every record again.
  WebUnit->saveLinks(*linksSnapshot());
  EXPECT_EQ(home.read("links.txt"), "A1=" + dir + "\r\n");
}

TEST_F(WebUnitTest, LoadLinkSkipsWhileTheTableIsBusy) {
  ASSERT_TRUE(startServer());
  std::string dir = home.path() + "files";
  home.write("links.txt", "B2=" + dir + "\r\n");
  ASSERT_TRUE(takeLinksBusy());
  EXPECT_FALSE(takeLinksBusy());
  WebUnit->LoadLink();  // waits 2.1 s, then gives up
  EXPECT_EQ(linksSnapshot()->count(), 0u);
  EXPECT_TRUE(linksBusy.test());  // the holder's flag is left alone
  releaseLinksBusy();
  WebUnit->LoadLink();
  EXPECT_EQ(linksSnapshot()->values("B2"), dir);
  EXPECT_FALSE(linksBusy.test());
}

TEST_F(WebUnitTest, FailedLinkSaveKeepsTheOldFile) {
  ASSERT_TRUE(startServer());
  std::string dir = home.path() + "files";
  std::string old = "K1=" + dir + "\r\n";
  home.write("links.txt", old);
  TStrings big;
  for (int i = 0; i < 2000; ++i) big.add("L" + std::to_string(i) + "=" + dir + "/" + std::string(100, 'f'));

  // A file size limit stands for a full disk: the write fails half-way.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    WebUnit->saveLinks(big);
  } catch (const std::system_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(home.read("links.txt"), old);
  EXPECT_TRUE(filesLike(home.path(), ".links.txt").empty());
}

TEST_F(WebUnitTest, StartLoadsDataFilesWhenThePortIsTaken) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  home.write("users.txt", "ann=1\r\n");
  home.write("alias.txt", "ann:x=/srv/x\r\n");
  EXPECT_ANY_THROW(startServer());
  ::close(fd);
  EXPECT_FALSE(WebSrv->Active());
  EXPECT_EQ(WebUnit->users()->values("ann"), "1");
  EXPECT_EQ(WebUnit->aliases()->count(), 1u);
}

TEST_F(WebUnitTest, BodyLimitFollowsTheSessionUser) {
  WebSrv = new TWebSrv;
  WebUnit = new TWebUnit;
  ASSERT_TRUE(BodyLimitProc);
  TSession s;
  EXPECT_EQ(BodyLimitProc(nullptr), 1 << 20);
  EXPECT_EQ(BodyLimitProc(&s), 1 << 20);
  s.content.setValue("uid", "@guest");
  EXPECT_EQ(BodyLimitProc(&s), 1 << 20);
  s.content.setValue("uid", "bob");
  EXPECT_EQ(BodyLimitProc(&s), -1);
}

// Data files keep their encoding, byte-order mark and become CR LF when saved.
TEST_F(WebUnitTest, DataFilesKeepTheirEncoding) {
  struct Case {
    std::string name, bytes;
    TextEncoding enc;
    std::string firstLine;  // as UTF-8 text
    std::string saved;      // bytes after a save of the same lines
  };
  const Case cases[] = {
      {"utf8-lf", "a=\xC3\xBC\nb=2\n", TextEncoding::Utf8, "a=\xC3\xBC", "a=\xC3\xBC\r\nb=2\r\n"},
      {"bom", "\xEF\xBB\xBF" "a=1\r\n\r\nb=2", TextEncoding::Utf8Bom, "a=1", "\xEF\xBB\xBF" "a=1\r\n\r\nb=2\r\n"},
      {"cp1252", "j\xFCrgen=x\r\n", TextEncoding::Cp1252, "j\xC3\xBCrgen=x", "j\xFCrgen=x\r\n"},
      {"utf16le", std::string("\xFF\xFE" "a\0=\0\xFC\0\r\0\n\0", 12), TextEncoding::Utf16LeBom, "a=\xC3\xBC",
       std::string("\xFF\xFE" "a\0=\0\xFC\0\r\0\n\0", 12)},
      {"utf16be", std::string("\xFE\xFF\0a\0=\0b", 8), TextEncoding::Utf16BeBom, "a=b",
       std::string("\xFE\xFF\0a\0=\0b\0\r\0\n", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string f = home.write("d.txt", c.bytes);
    TextEncoding enc = TextEncoding::Utf8;
    TStrings l = loadDataFile(f, &enc);
    EXPECT_EQ(enc, c.enc);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], c.firstLine);
    saveDataFile(f, l, enc);
    EXPECT_EQ(home.read("d.txt"), c.saved);
  }
  // A Windows-1252 file that gets a name Windows-1252 cannot hold becomes UTF-8.
  std::string f = home.write("d.txt", "j\xFCrgen=x\r\n");
  TextEncoding enc;
  TStrings l = loadDataFile(f, &enc);
  l.add("\xE6\x9D\xB1=y");
  saveDataFile(f, l, enc);
  EXPECT_EQ(home.read("d.txt"), "j\xC3\xBCrgen=x\r\n\xE6\x9D\xB1=y\r\n");
  // A missing file is an empty list read as UTF-8.
  EXPECT_TRUE(loadDataFile(home.path() + "none.txt", &enc).empty());
  EXPECT_EQ(enc, TextEncoding::Utf8);
  // A save into a missing folder fails and creates nothing.
  EXPECT_THROW(saveDataFile(home.path() + "no/such/d.txt", l), std::system_error);
}

}  // namespace
