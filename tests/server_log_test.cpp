// The request log: line forms, the daily file, the desktop list hand-off, whole lines
// under concurrency.
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhttp.h"
#include "tests/support/testserver.h"
#include "util/datetime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Builds a TDateTime from local wall-clock fields through mktime, so each test can name a day the
// same way the log file names it.
TDateTime localDT(int y, int mo, int d, int h, int mi, int s) {
  tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // A value of -1 lets mktime decide whether daylight saving applies on that date; a fixed 0 could
  // move a summer time by an hour.
  t.tm_isdst = -1;
  return unixToDT(::mktime(&t));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initServerPaths();
    now = localDT(2026, 12, 14, 15, 4, 5);
    // The fake clock reads the member now on every call, so a test moves time simply by assigning
    // now between writes.
    setClockForTests([this] { return now; });
  }
  void TearDown() override {
    setClockForTests(nullptr);
    // Resetting the sink globals makes later tests write to the daily file again rather than to a
    // list from this one.
    LogList = nullptr;
    LogListPost = nullptr;
    LogProc = writeLogLine;
  }
  std::string file(const std::string& ymd) { return home.read("log/tessaro_" + ymd + ".log"); }

  TempHome home;
  TDateTime now = 0;
};

TEST_F(LogTest, ServerLinesGetTheDateOtherLinesStandAlone) {
  std::string stamp = fmtDateTimeLocale(now);
  writeLogLine("#Start Webserver");
  writeLogLine("  Missing: /x/crt/key.pem  ");
  writeLogLine("Größe: ü");
  // A leading "#" is dropped and replaced by the date stamp, every line is trimmed of outer spaces
  // and ends in CRLF, and non-ASCII bytes pass unchanged.
  EXPECT_EQ(file("20261214"), stamp + " Start Webserver\r\nMissing: /x/crt/key.pem\r\nGröße: ü\r\n");
}

TEST_F(LogTest, ANewFileEachDay) {
  // One second on either side of midnight: the file name follows the clock at each write, 20261214
  // and then 20261215.
  now = localDT(2026, 12, 14, 23, 59, 59);
  writeLogLine("before midnight");
  now = localDT(2026, 12, 15, 0, 0, 1);
  writeLogLine("after midnight");
  EXPECT_EQ(file("20261214"), "before midnight\r\n");
  EXPECT_EQ(file("20261215"), "after midnight\r\n");
}

TEST_F(LogTest, DesktopListReceivesTheLinesInsteadOfTheFile) {
  TStrings list;
  LogList = &list;
  writeLogLine("#Start Webserver");
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(list[0], fmtDateTimeLocale(now) + " Start Webserver");
  // With a hand-off installed the lines go there, in order.
  std::vector<std::string> handed;
  LogListPost = [&](const std::string& l) { handed.push_back(l); };
  writeLogLine("one");
  writeLogLine("two");
  EXPECT_EQ(handed, (std::vector<std::string>{"one", "two"}));
  // The list still holds only its first line, so the hand-off replaces adding to the list.
  EXPECT_EQ(list.count(), 1u);
  EXPECT_FALSE(home.exists("log"));  // no folder and no file while the list is set
}

TEST_F(LogTest, ConcurrentWritersLeaveWholeLines) {
  const int threads = 6, each = 150;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t] {
      for (int i = 0; i < each; ++i)
        writeLogLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(200, 'x'));
    });
  for (auto& th : pool) th.join();
  TStrings lines(file("20261214"));
  ASSERT_EQ(lines.count(), static_cast<size_t>(threads * each));
  for (const std::string& l : lines) {
    EXPECT_EQ(l.rfind("thread ", 0), 0u) << l;
    // The length after the last space is the tail. For a whole line it is size - pos - 1 = 200.
    EXPECT_EQ(l.size() - l.rfind(' ') - 1, 200u) << l;
  }
}

// Request lines through a real request: date, address, user (once logged in), text.
TEST(RequestLogTest, RequestLinesCarryAddressAndUser) {
  TestServer ts;
  TDateTime fixed = localDT(2026, 3, 1, 8, 0, 0);
  // With a fixed clock, the stamp computed afterwards matches the lines written while the requests
  // ran.
  setClockForTests([fixed] { return fixed; });
  TestServer::handler() = [](TWebRes& wr) {
    if (wr.rParam("login") == "1") wr.wSession("uid", "alice");
    wr.wLog("  dir: /photos/  ");
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  c.get(ts.url("/"));
  c.get(ts.url("/?login=1"));
  // No sink: nothing is written.
  LogProc = nullptr;
  c.get(ts.url("/"));
  LogProc = writeLogLine;
  std::string stamp = fmtDateTimeLocale(fixed);
  std::string log = ts.home.read("log/tessaro_20260301.log");
  setClockForTests(nullptr);
  EXPECT_NE(log.find(stamp + " 127.0.0.1 dir: /photos/\r\n" + stamp + " 127.0.0.1 alice dir: /photos/\r\n"),
            std::string::npos)
      << log;
  // The third request ran with no sink. Another stamped line after alice's would mean it was
  // written anyway.
  EXPECT_EQ(log.find("alice dir: /photos/\r\n" + stamp + " 127.0.0.1"), std::string::npos) << log;
}

}  // namespace
