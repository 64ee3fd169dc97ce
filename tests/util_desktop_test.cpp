// Date-time values and formats, the test clock, version/build time and process helpers.
#include "util/buildinfo.h"
#include "util/datetime.h"
#include "util/desktop.h"
#include "util/folders.h"

#include "tests/support/testhome.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {


TEST(DateTime, UnixConversionsInUtc) {
  EnvVar tz("TZ", "UTC");
  EXPECT_DOUBLE_EQ(unixToDT(0), 25569.0);
  EXPECT_DOUBLE_EQ(unixToDT(86400 + 43200), 25570.5);
  EXPECT_EQ(dtToUnix(25569.0), 0);
  EXPECT_EQ(dtToUnix(45000.75), static_cast<time_t>((45000.75 - 25569) * 86400));
  for (time_t t : {time_t(0), time_t(951782400) /* 2000-02-29 */, time_t(1700000000), time_t(4102444799)})
    EXPECT_EQ(dtToUnix(unixToDT(t)), t) << t;
  EXPECT_EQ(fmtYmd(unixToDT(951782400)), "20000229");
  // Day 2.0 formats as 1900-01-01, so day 1 is 1899-12-31, and 0.999999999 lands there only
  // because the fraction is rounded to the millisecond before the date is taken.
  EXPECT_EQ(fmtYmd(2.0), "19000101");
  EXPECT_EQ(fmtYmd(0.999999999), "18991231");  // rounds to the next day at the millisecond
}

TEST(DateTime, LocalTimeZoneIsApplied) {
  EnvVar tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-01-15 12:00 UTC is 13:00 in winter, 2024-07-15 12:00 UTC is 14:00 in summer.
  EXPECT_DOUBLE_EQ(unixToDT(1705320000), 45306.0 + 13.0 / 24);
  EXPECT_DOUBLE_EQ(unixToDT(1721044800), 45488.0 + 14.0 / 24);
  // dtToUnix removes the same local offset that unixToDT added, so both winter and summer values
  // come back as the exact UTC seconds.
  EXPECT_EQ(dtToUnix(45306.0 + 13.0 / 24), 1705320000);
  EXPECT_EQ(dtToUnix(45488.0 + 14.0 / 24), 1721044800);
}

TEST(DateTime, FormatsUnderTheCLocale) {
  // Under LC_ALL=C the formatters use fixed forms: day.month.year with a 24-hour time, and groups
  // of three digits joined by commas. INT64_MIN has no positive counterpart, so its case checks
  // that the sign and every digit still come out.
  EnvVar all("LC_ALL", "C");
  EXPECT_EQ(fmtDateTimeLocale(45306.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0), "15.01.2024 13:05:09");
  EXPECT_EQ(fmtDateTimeLocale(25569.0), "01.01.1970 00:00:00");
  struct Case { long long v; std::string text; };
  const std::vector<Case> cases = {
      {0, "0"},           {999, "999"},           {1000, "1,000"},
      {1234567, "1,234,567"}, {-1234, "-1,234"},  {-999, "-999"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},  {100000, "100,000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtThousands(c.v), c.text) << c.v;
  // A locale that is not installed falls back to the fixed forms as well.
  EnvVar all2("LC_ALL", "xx_YY.UTF-8");
  EXPECT_EQ(fmtThousands(1234), "1,234");
  EXPECT_EQ(fmtDateTimeLocale(25569.0), "01.01.1970 00:00:00");
}

// The second lambda captures t by reference, so nowDT reads the value at call time (2000), not the
// 1000 it held when the clock was set. Passing an empty function restores the system clock, and
// the result is then checked against the time taken at the start.
TEST(DateTime, TestClockReplacesNow) {
  TDateTime before = nowDT();
  setClockForTests([] { return 45000.5; });
  EXPECT_DOUBLE_EQ(nowDT(), 45000.5);
  double t = 1000;
  setClockForTests([&t] { return t; });
  t = 2000;
  EXPECT_DOUBLE_EQ(nowDT(), 2000);
  setClockForTests({});
  TDateTime after = nowDT();
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, 1.0);
  EXPECT_GT(after, 45000.0);  // after 2023
}

TEST(Desktop, VersionAndBuildTime) {
  EXPECT_EQ(getVerInfo("", "FileVersion"), buildVersion());
  EXPECT_EQ(getVerInfo(ProgramFile, "FileVersion"), buildVersion());
  EXPECT_EQ(getVerInfo("", "ProductVersion"), buildVersion());
  EXPECT_EQ(getVerInfo("", "CompanyName"), "");
  EXPECT_EQ(getVerInfo("/bin/sh", "FileVersion"), "");
  std::string v = buildVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
  EXPECT_DOUBLE_EQ(exeDate(), buildEpoch() / 86400.0 + 25569.0);
  EXPECT_GT(exeDate(), 45000.0);
}

// The child writes parentProcessName() into the pipe and exits; the parent collects it and
// compares it with its own program name.
TEST(Desktop, ParentProcessNameOfAChild) {
  // A child of this test program sees the test program as its parent.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string n = parentProcessName();
    (void)!::write(fds[1], n.data(), n.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's copy of the write end is closed before reading, so read returns 0 once the child
  // exits and the loop ends instead of blocking.
  std::string got;
  char buf[256];
  ssize_t r;
  while ((r = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  // The expected name is the base name of ProgramFile with A-Z turned to lowercase, the form the
  // test requires parentProcessName to report.
  std::string self = ProgramFile.substr(ProgramFile.rfind('/') + 1);
  for (char& c : self)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  EXPECT_EQ(got, self);
  EXPECT_FALSE(parentProcessName().empty());
}

// isAdmin must match an effective uid of root. FAIL() is reached only if raiseError returns
// instead of throwing UserError.
TEST(Desktop, AdminErrorsAndFreeList) {
  EXPECT_EQ(isAdmin(), ::geteuid() == 0);
  try {
    raiseError("Datei fehlt");
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Datei fehlt");
  }
  struct Counted {
    int* n;
    ~Counted() { ++*n; }
  };
  int deleted = 0;
  Counted* p = new Counted{&deleted};
  // freeList deletes the object, running its destructor once, and sets the pointer to null, so the
  // second call finds null and deletes nothing.
  freeList(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(deleted, 1);
  freeList(p);  // already empty: nothing
  EXPECT_EQ(deleted, 1);
}

}  // namespace
