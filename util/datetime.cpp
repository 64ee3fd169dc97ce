// Date-time values (days since 1899-12-30), the test clock and locale formatting.
#include "util/datetime.h"

#include "util/encoding.h"
#include "util/localeinfo.h"

#include <langinfo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Adding this to a count of days since 1970-01-01 gives a date-time, so Unix day 1 at noon becomes
// 25570.5.
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a date-time

// g_clockSet mirrors whether g_clock is non-empty, so nowDT can skip the mutex when no test clock
// is set. It is stored with release order under the mutex and read with acquire order.
std::mutex g_clockMutex;
std::function<TDateTime()> g_clock;
std::atomic<bool> g_clockSet{false};

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Moves January and February to the end of the previous year so a leap day falls last. era
  // counts 400-year cycles of 146097 days, rounded down for negative years. Example: 2000-03-01
  // gives era 5, yoe 0, doy 0, and 5*146097-719468 = 11017.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Month index counted from March (March 0, February 11); 719468 is the day count from 0000-03-01
  // to 1970-01-01.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil on the same March-based years: 11017 becomes z 730485, era 5, doe 0,
// yoe 0, mp 0, which gives 2000-03-01. A month of 1 or 2 moves the year forward again.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Encodes only the broken-down fields, with no zone or DST offset; extraSeconds carries the
// fraction of a second.
TDateTime encodeTm(const struct tm& t, double extraSeconds) {
  int64_t days = daysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
  double secs = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec + extraSeconds;
  return static_cast<double>(days) + kUnixEpochDays + secs / 86400.0;
}

// Splits a date-time into a broken-down local time (rounded to the millisecond).
struct tm decodeDT(TDateTime dt) {
  // Rounding to the millisecond can reach a full day: 45000.9999999999 gives ms 86400000, which is
  // carried into 45001 at 00:00:00.
  double days = std::floor(dt);
  double frac = dt - days;
  int64_t ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += 1;
  }
  struct tm t {};
  int y, m, d;
  civilFromDays(static_cast<int64_t>(days - kUnixEpochDays), y, m, d);
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  int64_t s = ms / 1000;
  t.tm_hour = static_cast<int>(s / 3600);
  t.tm_min = static_cast<int>(s / 60 % 60);
  t.tm_sec = static_cast<int>(s % 60);
  // -1 lets mktime in dtToUnix decide whether daylight saving applies.
  t.tm_isdst = -1;
  return t;
}

const char* envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Precedence is LC_ALL, then the category's own variable, then LANG; any category other than
// LC_TIME reads LC_NUMERIC.
std::string effectiveLocaleName(int category) {
  const char* all = envOr("LC_ALL");
  if (*all) return all;
  const char* cat = envOr(category == LC_TIME ? "LC_TIME" : "LC_NUMERIC");
  if (*cat) return cat;
  return envOr("LANG");
}

// An empty name, meaning none of the variables is set, counts as the C locale.
bool isCName(const std::string& n) {
  return n.empty() || n == "C" || n == "POSIX" || n.rfind("C.", 0) == 0;
}

}  // namespace

// Each distinct name creates its locale once and keeps it, so the returned handle stays valid. A
// name newlocale rejects is cached as the C locale with isC set.
UserLocale userLocale(int category) {
  static std::mutex mu;
  static std::map<std::string, UserLocale> cache;  // kept for the process's lifetime
  std::string name = effectiveLocaleName(category);
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  UserLocale ul{};
  ul.isC = isCName(name);
  locale_t l = ul.isC ? nullptr : newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (!l) {
    l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ul.isC = true;
  }
  ul.loc = l;
  cache.emplace(name, ul);
  return ul;
}

std::string localeDecimalPoint() {
  UserLocale ul = userLocale(LC_NUMERIC);
  if (ul.isC) return ".";
  const char* s = nl_langinfo_l(RADIXCHAR, ul.loc);
  if (!s || !*s) return ".";
  return bytesToText(s);
}

TDateTime nowDT() {
  // The test clock is checked again under the lock, since setClockForTests may have cleared it
  // after the flag was read.
  if (g_clockSet.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_clock) return g_clock();
  }
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t {};
  localtime_r(&ts.tv_sec, &t);
  return encodeTm(t, ts.tv_nsec / 1e9);
}

void setClockForTests(std::function<TDateTime()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
  // An empty function clears the flag, so nowDT falls back to the real clock.
  g_clockSet.store(static_cast<bool>(g_clock), std::memory_order_release);
}

TDateTime unixToDT(time_t t) {
  struct tm lt {};
  localtime_r(&t, &lt);
  return encodeTm(lt, 0);
}

time_t dtToUnix(TDateTime dt) {
  struct tm t = decodeDT(dt);
  return mktime(&t);
}

std::string fmtYmd(TDateTime dt) {
  struct tm t = decodeDT(dt);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

std::string fmtDateTimeLocale(TDateTime dt) {
  struct tm t = decodeDT(dt);
  UserLocale ul = userLocale(LC_TIME);
  char buf[128];
  if (!ul.isC) {
    // strftime_l returns 0 when the text does not fit or is empty; both cases fall through to the
    // fixed form.
    size_t n = strftime_l(buf, sizeof buf, "%x %X", &t, ul.loc);
    if (n > 0) return bytesToText(std::string_view(buf, n));
  }
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

std::string fmtThousands(long long value) {
  std::string sep = ",";
  UserLocale ul = userLocale(LC_NUMERIC);
  if (!ul.isC) {
    const char* s = nl_langinfo_l(THOUSEP, ul.loc);
    if (s && *s) sep = bytesToText(s);
  }
  // Negating through unsigned arithmetic also covers LLONG_MIN, which has no positive long long.
  unsigned long long u = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  std::string digits = std::to_string(u);
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A separator goes before each digit with a multiple of three digits left, so "1234567" gets
    // one at i=1 and i=4: "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out.push_back(digits[i]);
  }
  return value < 0 ? "-" + out : out;
}
