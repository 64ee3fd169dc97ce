// The store of built-in entries that loadRes and findRes search.
#include "util/resources.h"

namespace {

// A view over the caller's array, not a copy: the entries must outlive every findRes call. Until
// setResourceStore runs, findRes finds nothing.
std::span<const ResEntry> g_store;

// True when a equals the NUL-terminated b, with ASCII letters compared without case; a b that is
// shorter or longer than a gives false.
bool sameAscii(std::string_view a, const char* b) {
  size_t i = 0;
  for (; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (y == '\0') return false;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return b[i] == '\0';
}

}  // namespace

void setResourceStore(std::span<const ResEntry> entries) { g_store = entries; }

// The first matching entry wins and entries with a null name are skipped; bytes is left untouched
// when nothing matches.
bool findRes(std::string_view resName, std::string_view& bytes) {
  if (resName.empty()) return false;
  for (const ResEntry& e : g_store) {
    if (e.name && sameAscii(resName, e.name)) {
      bytes = std::string_view(reinterpret_cast<const char*>(e.data), e.size);
      return true;
    }
  }
  return false;
}
