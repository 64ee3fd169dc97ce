// Window-free desktop helpers: version and build time, parent process, admin test.
#include "util/desktop.h"

#include "util/buildinfo.h"
#include "util/encoding.h"
#include "util/folders.h"
#include "util/text.h"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string getVerInfo(std::string_view fileName, std::string_view key) {
  // Only the running program carries a version (from the build).
  if (!fileName.empty() && fileName != ProgramFile) return {};
  if (key == "FileVersion" || key == "ProductVersion") return trim(buildVersion());
  return {};
}

// Epoch seconds as days plus the 1970 offset, so 0 gives 25569.0.
double exeDate() { return static_cast<double>(buildEpoch()) / 86400.0 + 25569.0; }

namespace {

// An unreadable or missing file yields an empty string.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string parentProcessName() {
  try {
    // /proc/self/stat: "pid (comm) state ppid ..."; comm may hold blanks and ")".
    std::string stat = readSmallFile("/proc/self/stat");
    // Searching from the end for ")" gives the close of comm even when comm holds ")"; state and
    // then ppid follow it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (!(rest >> state >> ppid) || ppid <= 0) return {};
    std::string base = "/proc/" + std::to_string(ppid);
    char buf[PATH_MAX];
    // readlink does not end the text with a NUL, so only the returned length n is used.
    ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    std::string name;
    if (n > 0) {
      std::string exe(buf, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (endsWith(exe, deleted)) exe.resize(exe.size() - deleted.size());
      name = exe.substr(exe.rfind('/') + 1);
    } else {
      // When the exe link cannot be read, the short name from comm is used instead.
      name = trim(readSmallFile(base + "/comm"));
    }
    return asciiLower(name);
  } catch (...) {
    return {};
  }
}

bool isAdmin() { return ::geteuid() == 0; }

void raiseError(const std::string& message) { throw UserError(message); }
