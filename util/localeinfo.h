#pragma once
// The user's locale as the environment names it (LC_ALL, LC_*, LANG), without touching
// the process's global locale (which stays "C" so that number text in protocols is fixed).
#include <locale.h>

#include <string>

struct UserLocale {
  locale_t loc;      // never null: the C locale when the named one is not installed
  bool isC;          // the C/POSIX locale (fixed fallbacks apply)
};

// The locale for a category (LC_TIME, LC_NUMERIC); re-read when the environment changes.
UserLocale userLocale(int category);
// The locale's decimal point ("." under C).
std::string localeDecimalPoint();
