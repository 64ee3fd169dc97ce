#pragma once
// Date-time values as days since 1899-12-30 (fraction = time of day), local time.
#include <ctime>
#include <string>

using TDateTime = double;

// Current local date-time.
TDateTime nowDT();
TDateTime unixToDT(time_t t);           // local time of a Unix time
time_t dtToUnix(TDateTime dt);
// "yyyymmdd" of a date-time.
std::string fmtYmd(TDateTime dt);
// Date and time to the second in the locale's short date and long time form
// (fixed "dd.mm.yyyy hh:mm:ss" style fallback under the C locale).
std::string fmtDateTimeLocale(TDateTime dt);
// A number with the locale's thousands separator, pattern "#,##0".
std::string fmtThousands(long long value);

#include <functional>
// Replaces the clock behind nowDT (tests); an empty function restores the real one.
void setClockForTests(std::function<TDateTime()> clock);
