#pragma once
// Window-free desktop helpers: version, build time, parent process, admin test, errors.
#include <stdexcept>
#include <string>
#include <string_view>

// Raised by raiseError: a user error with a message.
struct UserError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "FileVersion" (and "ProductVersion") of the running program, from the build; empty
// for another file or key.
std::string getVerInfo(std::string_view fileName, std::string_view key);
// Build time of the program as a date-time (seconds / 86400 + 25569, no zone shift).
double exeDate();
// Lower-case name of the parent process (from /proc), or empty.
std::string parentProcessName();
// Effective uid 0.
bool isAdmin();
[[noreturn]] void raiseError(const std::string& message);

// Deletes the object a pointer holds, setting the pointer to null first; errors ignored.
template <class T>
void freeList(T*& p) noexcept {
  T* q = p;
  p = nullptr;
  try { delete q; } catch (...) {}
}
