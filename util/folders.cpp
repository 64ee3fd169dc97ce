// Process-wide folders, path resolution and INI settings files.
#include "util/folders.h"

#include "util/buildinfo.h"
#include "util/desktop.h"
#include "util/encoding.h"
#include "util/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// readlink does not write a terminator, so the string is built from the returned length; a failure
// gives "".
std::string readSelfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

// Set during static initialization; initFolders tries again if it is still empty.
std::string ProgramFile = readSelfExe();

namespace {
// The folder the process started in: a relative TESSARO_HOME counts from there, also
// after initFolders has changed the current folder.
std::string startFolder() {
  // Captured once, at the first call. g_startFolder below forces that call during static
  // initialization, before initFolders can chdir. If getcwd fails, "/" is used.
  static const std::string dir = [] {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
  }();
  return dir;
}
const std::string g_startFolder = startFolder();
}  // namespace
std::string ProgramDir;
std::string DocDir;
std::string DatDir;
std::string AppTitle;
std::string ProgramVersion = buildVersion();  // initApp sets it again from getVerInfo
// -1 means not decided: initFolders reads the INI setting only then, and a value of 0 or more set
// beforehand is kept.
int32_t PortableMode = -1;

namespace {

// stat follows links, so a link to a folder counts; an empty path is false.
bool isDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// HOME wins when it is non-empty, then the password entry of the effective user, then "/".
std::string userHome() {
  const char* h = std::getenv("HOME");
  if (h && *h) return h;
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) return res->pw_dir;
  return "/";
}

std::string stripSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The platform title: the program's name.
std::string titleFolder() {
  // Slashes become "-" so the title is a single folder name: "a/b" gives "a-b".
  std::string t = AppTitle.empty() ? programName() : AppTitle;
  for (char& c : t)
    if (c == '/') c = '-';
  return t;
}

// The documents folder from the XDG user-dirs file ($HOME/Documents by default).
std::string xdgDocuments() {
  // XDG_CONFIG_HOME counts only when absolute. A missing or unreadable user-dirs file leaves bytes
  // empty, and the default is returned.
  std::string home = stripSlash(userHome());
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string conf = (cfg && *cfg && cfg[0] == '/') ? std::string(cfg) : home + "/.config";
  std::string bytes;
  try {
    bytes = loadBytes(conf + "/user-dirs.dirs");
  } catch (...) {
  }
  TStrings lines(bytes);
  for (const auto& raw : lines) {
    std::string l = trim(raw);
    if (l.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
    // 18 is the length of "XDG_DOCUMENTS_DIR=". Example: XDG_DOCUMENTS_DIR="$HOME/Docs" loses its
    // quotes and becomes the home folder plus "/Docs".
    std::string v = l.substr(18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Only a leading "$HOME" is expanded; any other value that is not absolute is skipped.
    if (v.rfind("$HOME", 0) == 0)
      v = home + v.substr(5);
    else if (v.empty() || v[0] != '/')
      continue;
    v = stripSlash(v);
    // "$HOME/" alone means the documents are switched off: keep the default.
    if (v == home) break;
    // The first usable line wins; later ones are not read.
    return v;
  }
  return home + "/Documents";
}

// ---- INI files ----

std::mutex& iniMutex() {
  // One lock for all INI files, held by rIni and wIni for their whole read or read-modify-write.
  static std::mutex m;
  return m;
}

// The limit counts characters, as cutChars counts them, not bytes.
constexpr size_t kIniValueMax = 2047;

// Lines keep their own line ends, so lines that are not touched are written back unchanged. bom
// and cp1252 record how the file was stored, and eol is the end given to added lines.
struct IniFile {
  std::vector<std::string> lines;  // each line with its own line end
  bool bom = false;
  bool cp1252 = false;
  std::string eol = "\n";
};

IniFile parseIni(const std::string& bytes) {
  IniFile f;
  std::string_view b(bytes);
  // The three leading bytes are dropped for parsing and remembered in bom, so wIni puts them back.
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
    f.bom = true;
    b.remove_prefix(3);
  }
  std::string text;
  // Text that is not well-formed UTF-8 is converted to UTF-8 for parsing, and the flag lets wIni
  // convert it back.
  if (utf8Check(b) == Utf8Kind::IllFormed) {
    f.cp1252 = true;
    text = cp1252ToUtf8(b);
  } else {
    text = std::string(b);
  }
  // A single CR LF anywhere makes every added line end in CR LF; otherwise LF.
  if (text.find("\r\n") != std::string::npos) f.eol = "\r\n";
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    // A last line without a newline keeps its text with no end; empty text gives no lines at all.
    j = j == std::string::npos ? text.size() : j + 1;
    f.lines.push_back(text.substr(i, j - i));
    i = j;
  }
  return f;
}

std::string lineContent(const std::string& l) {
  // Any run of CR and LF at the end is removed, so both line-end styles give the same content.
  size_t e = l.size();
  while (e > 0 && (l[e - 1] == '\n' || l[e - 1] == '\r')) --e;
  return l.substr(0, e);
}

// Section name of a header line, or nullopt.
std::optional<std::string> sectionOf(const std::string& line) {
  // Example: "[ Main ] ; x" gives "Main". Without "]" the rest of the line is the name.
  std::string t = trim(lineContent(line));
  if (t.empty() || t[0] != '[') return std::nullopt;
  size_t e = t.find(']');
  return trim(std::string_view(t).substr(1, e == std::string::npos ? std::string::npos : e - 1));
}

bool isComment(const std::string& t) { return !t.empty() && (t[0] == ';' || t[0] == '#'); }

// Finds [section] and key: the header's index (or -1) and the key's line index (or -1).
void locate(const IniFile& f, std::string_view section, std::string_view key, long& secIdx, long& keyIdx,
            long& lastInSection) {
  // Section names and keys are compared with sameText after trimming. lastInSection is the last
  // non-blank line of the section, comments included, or the header itself, so a new key goes
  // after the section's content but before trailing blank lines.
  secIdx = keyIdx = lastInSection = -1;
  std::string k = trim(key);
  bool in = false;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    if (auto s = sectionOf(f.lines[i])) {
      // Scanning stops at the next header, so a later section with the same name is never read or
      // written.
      if (in) break;  // the first matching section only
      if (sameText(*s, trim(section))) {
        in = true;
        secIdx = static_cast<long>(i);
        lastInSection = static_cast<long>(i);
      }
      continue;
    }
    if (!in) continue;
    std::string t = trim(lineContent(f.lines[i]));
    if (t.empty()) continue;
    lastInSection = static_cast<long>(i);
    if (isComment(t)) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first line with the key counts; later duplicates are left as they are.
    if (keyIdx < 0 && sameText(trim(std::string_view(t).substr(0, eq)), k)) keyIdx = static_cast<long>(i);
  }
}

// The stored value: blanks trimmed, matching quotes removed (not yet cut).
std::string valueOf(const std::string& line) {
  // Callers pass only lines that locate found with a "=". Example: key = " a b " gives the value
  // with its inner blanks, " a b ".
  std::string t = lineContent(line);
  size_t eq = t.find('=');
  std::string v = trim(std::string_view(t).substr(eq + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

// Characters are counted by their lead byte: 1 byte below 0x80, then 2, 3 or 4 from 0xC0, 0xE0 and
// 0xF0; a stray continuation byte counts as one. Example: "aéb" with maxChars 2 gives "aé", cut
// after 3 bytes and never inside a sequence.
std::string cutChars(const std::string& v, size_t maxChars) {
  size_t chars = 0, i = 0;
  while (i < v.size()) {
    if (chars == maxChars) return v.substr(0, i);
    unsigned char c = static_cast<unsigned char>(v[i]);
    size_t n = c < 0x80 ? 1 : (c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC0 ? 2 : 1)));
    i += n;
    ++chars;
  }
  return v;
}

// A read error, a missing or empty file, or a missing key gives nullopt; a key with an empty value
// gives "", so the two stay apart.
std::optional<std::string> iniLookup(const std::string& path, std::string_view section, std::string_view key) {
  std::string bytes;
  try {
    bytes = loadBytes(path);
  } catch (...) {
    return std::nullopt;
  }
  if (bytes.empty()) return std::nullopt;
  IniFile f = parseIni(bytes);
  long s, k, last;
  locate(f, section, key, s, k, last);
  if (k < 0) return std::nullopt;
  return valueOf(f.lines[static_cast<size_t>(k)]);
}

std::string noLineEnds(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c == '\r' || c == '\n') c = ' ';
  return r;
}

// Value text as written: quoted when reading would otherwise lose blanks or quotes.
std::string iniValueText(const std::string& v) {
  // Quotes are added when the value starts or ends with a byte at or below a blank, or already
  // looks quoted, so that valueOf gives it back unchanged. Example: "x" with its quotes is written
  // as ""x"", and reading strips only the outer pair.
  if (v.empty()) return v;
  bool edgeBlank = static_cast<unsigned char>(v.front()) <= ' ' || static_cast<unsigned char>(v.back()) <= ' ';
  bool quoted = v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0];
  return (edgeBlank || quoted) ? "\"" + v + "\"" : v;
}

// Short writes are finished and EINTR is retried; any other error throws with the path.
void writeAll(int fd, const std::string& data, const std::string& path) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), path);
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

// Replaces the file's content: a temporary file beside it, synced, renamed over it.
void replaceFile(const std::string& path, const std::string& data) {
  // realpath resolves a link, so the link itself stays and its target is replaced. A file that
  // does not exist yet keeps the path as given.
  std::string dest = path;
  char rp[PATH_MAX];
  if (::realpath(path.c_str(), rp)) dest = rp;
  struct stat st {};
  bool existed = ::stat(dest.c_str(), &st) == 0;
  static std::atomic<unsigned> counter{0};
  std::string tmp = dest + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The process id plus a per-process counter keep temporary names apart across processes and
  // threads; O_EXCL refuses a leftover file with the same name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // In this path the old content is truncated before the new content is written.
  if (fd < 0) {
    // No room for a temporary file in the folder: write in place.
    fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    try {
      writeAll(fd, data, path);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::fsync(fd);
    ::close(fd);
    return;
  }
  try {
    // Mode, and owner only when running as root, are copied before any data is written.
    if (existed) {
      ::fchmod(fd, st.st_mode & 07777);
      if (::geteuid() == 0) (void)::fchown(fd, st.st_uid, st.st_gid);
    }
    writeAll(fd, data, path);
    // Synced before the rename, so the name never points at data that has not reached the disk.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), path);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(fd);
  // rename swaps the whole file in one step; on failure the temporary file is removed before the
  // error is thrown.
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::system_error(e, std::generic_category(), path);
  }
  // The folder is synced so that the rename itself lasts; errors are ignored. A dest without "/"
  // gives an empty folder, which becomes ".".
  std::string dir = dest.substr(0, dest.rfind('/') + 1);
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// An empty name becomes ".ini", which getPath turns into programName() plus ".ini"; an empty
// folder means DatDir.
std::string iniPath(std::string_view fileName, std::string_view folder) {
  return getPath(fileName.empty() ? std::string_view(".ini") : fileName, folder.empty() ? std::string_view(DatDir) : folder);
}

}  // namespace

std::string programName() { return "tessaro"; }

// A relative value counts from startFolder, not from the current folder that initFolders changes.
// Without the variable, the executable's folder with a trailing slash is returned.
std::string homeFolder() {
  const char* h = std::getenv("TESSARO_HOME");
  if (h && *h) {
    std::string p = h;
    if (p[0] != '/') p = addSlash(startFolder()) + p;
    return addSlash(p);
  }
  std::string exe = ProgramFile.empty() ? readSelfExe() : ProgramFile;
  size_t p = exe.rfind('/');
  if (p == std::string::npos) return "./";
  return exe.substr(0, p + 1);
}

// Runs at static initialization and again from initApp, so every step must be repeatable.
void initFolders() {
  if (ProgramFile.empty()) ProgramFile = readSelfExe();
  std::string docs = getFolder("doc");
  std::string app = getFolder("app");
  std::string title = titleFolder() + "/";
  ProgramDir = homeFolder();
  // A missing documents folder falls back to ProgramDir, and a missing config folder falls back to
  // the documents choice.
  docs = isDir(docs) ? addSlash(docs) : ProgramDir;
  app = isDir(app) ? addSlash(app) : docs;
  DocDir = docs + title;
  DatDir = app + title;
  // When the documents folder fell back to ProgramDir, documents go into "data/" below it instead
  // of a title folder.
  if (docs == ProgramDir) DocDir = ProgramDir + "data/";
  // The setting comes from programName() plus ".ini" in ProgramDir, under the section named
  // programName(). Example: "Portable=1" there puts DocDir at ProgramDir plus "data/" and DatDir
  // at ProgramDir.
  if (PortableMode < 0) PortableMode = toInt(rIni("", "Portable", "0", "", ProgramDir));
  if (PortableMode > 0) {
    DocDir = ProgramDir + "data/";
    DatDir = ProgramDir;
  }
  // Relative paths used afterwards resolve in DocDir; a failed chdir is ignored.
  if (isDir(DocDir)) (void)::chdir(DocDir.c_str());
}

void initApp() {
  // The title must be set before initFolders, which uses it for the folder names.
  if (AppTitle.empty()) AppTitle = programName();
  initFolders();
  ProgramVersion = getVerInfo(ProgramFile, "FileVersion");
}

std::string getFolder(std::string_view kind) {
  // Case is folded with asciiLower; unknown kinds give "".
  std::string k = asciiLower(kind);
  std::string r;
  if (k == "doc" || k == "*doc" || k == "*")
    r = getSpecialFolder(SpecialFolder::Documents);
  else if (k == "app" || k == "dat" || k == "*app" || k == "*dat" || k == "**")
    r = getSpecialFolder(SpecialFolder::RoamingAppData);
  else if (k == "adat" || k == "aapp")
    r = getSpecialFolder(SpecialFolder::CommonAppData);
  else
    return {};
  // Example: "*doc" gives the documents folder plus "/" and the title; "*" and "**" get the title
  // as well.
  if (!k.empty() && k[0] == '*') r += "/" + titleFolder();
  return r;
}

std::string getSpecialFolder(SpecialFolder id) {
  switch (id) {
    case SpecialFolder::Documents: return xdgDocuments();
    case SpecialFolder::RoamingAppData: {
      const char* c = std::getenv("XDG_CONFIG_HOME");
      // Only an absolute value counts, as in xdgDocuments.
      if (c && c[0] == '/') return stripSlash(c);
      return stripSlash(userHome()) + "/.config";
    }
    case SpecialFolder::CommonAppData: return "/var/lib";
  }
  return {};
}

bool isLocalDrive(const std::string& path) {
  // Example: "/mnt/s/new/f" does not exist, so the walk tries "/mnt/s/new" and then "/mnt/s",
  // which exists and is the one that gets tested.
  std::string p = path.empty() ? std::string(".") : path;
  struct statfs sf {};
  // A path that does not exist yet: ask for the nearest folder above it that does.
  while (::statfs(p.c_str(), &sf) != 0) {
    // Any error other than "not found" or "not a folder", such as a permission error, gives false.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    p = stripSlash(p);
    size_t s = p.rfind('/');
    if (s == std::string::npos) {
      p = ".";
    } else if (s == 0) {
      p = "/";
    } else {
      p = p.substr(0, s);
    }
    // The walk stops at "/" or "."; if even that cannot be tested, the answer is false.
    if (p == "/" || p == ".") {
      if (::statfs(p.c_str(), &sf) != 0) return false;
      break;
    }
  }
  // Types named here give false; every other file system type gives true.
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (SSHFS and other FUSE mounts)
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x564C:      // NCP
    case 0x0BD00BD0:  // Lustre
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return false;
    default:
      return true;
  }
}

// An empty path stays empty and so still means the current folder.
std::string addSlash(std::string_view path) {
  std::string p(path);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// An empty file name means ProgramFile.
std::string getPath(std::string_view fileName, std::string_view folder) {
  std::string f(fileName), d(folder);
  if (f.empty()) f = ProgramFile;
  if (d.empty() || d == "*")
    d = DocDir;
  else if (d == "**")
    d = DatDir;
  // Example: folder "" or "*" gives DocDir and "**" gives DatDir; if that is still empty, or the
  // folder is "#p", ProgramDir is used.
  if (d.empty() || d == "#p") d = ProgramDir;
  auto placeholders = [](std::string& s) {
    replIn(s, "*doc*", DocDir, false);
    replIn(s, "*dat*", DatDir, false);
    replIn(s, "*path*", ProgramDir, false);
  };
  // Placeholders are replaced only when a "*" is present, using replIn.
  if (f.find('*') != std::string::npos) placeholders(f);
  if (d.find('*') != std::string::npos) placeholders(d);
  // A folder whose last name has a dot inside (and no trailing "/") names a file: take
  // its folder. An existing folder stays a folder, so nothing lands above it.
  if (d.find("..") == std::string::npos && !d.empty() && d.back() != '/') {
    // Example: "/a/b/c.ini" becomes "/a/b/". A leading dot does not count, so "/a/.cfg" stays a
    // folder; folders holding ".." skip this step.
    size_t slash = d.rfind('/');
    std::string last = slash == std::string::npos ? d : d.substr(slash + 1);
    if (last.find('.', 1) != std::string::npos && !isDir(d))
      d = slash == std::string::npos ? std::string() : d.substr(0, slash + 1);
  }
  d = addSlash(d);
  // Names with "/" or ".." are left as they are.
  if (f.find("..") == std::string::npos && f[0] == '.' && f.find('/') == std::string::npos) {
    // An extension only: the program's name with it (".ini" gives "tessaro.ini").
    f = programName() + f;
  }
  // An absolute file name is returned unchanged and the folder is ignored.
  if (f[0] == '/') return f;
  // Only leading "./" and "../" are consumed. Example: "../x.ini" with folder "/a/b/" gives
  // "/a/x.ini". At "/" a further "../" leaves "/".
  for (;;) {
    if (startsWith(f, "./")) {
      f.erase(0, 2);
    } else if (startsWith(f, "../")) {
      f.erase(0, 3);
      if (d.size() > 1 && d.back() == '/') d.pop_back();
      size_t s = d.rfind('/');
      if (s != std::string::npos) d = d.substr(0, s + 1);
    } else {
      break;
    }
  }
  return d + f;
}

std::string rIni(std::string_view section, std::string_view key, std::string_view def, std::string_view fileName,
                 std::string_view folder) {
  // An empty section means programName(). A missing key gives def, and a found value is cut to
  // kIniValueMax characters.
  std::string sec = section.empty() ? programName() : std::string(section);
  std::string path = iniPath(fileName, folder);
  std::lock_guard<std::mutex> lock(iniMutex());
  auto v = iniLookup(path, sec, key);
  if (!v) return std::string(def);
  return cutChars(*v, kIniValueMax);
}

bool wIni(std::string_view section, std::string_view key, const Variant& value, std::string_view fileName,
          std::string_view folder) {
  // Line breaks become blanks, so section, key and value can never add lines to the file.
  std::string sec = noLineEnds(section.empty() ? programName() : std::string(section));
  std::string k = noLineEnds(key);
  std::string text = noLineEnds(varToText(value));
  std::string path = iniPath(fileName, folder);
  std::lock_guard<std::mutex> lock(iniMutex());
  auto stored = iniLookup(path, sec, k);
  // A missing key counts as "", so writing an empty value for a missing key changes nothing and
  // returns true.
  if (stored.value_or(std::string()) == text) return true;

  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    // Missing parent folders are created; a failure throws.
    fs::create_directories(path.substr(0, slash), ec);
    if (ec) throw std::system_error(ec, path);
  }
  // A missing file parses to no lines, and then a new section is appended.
  IniFile f = parseIni(loadBytes(path));
  long s, ki, last;
  locate(f, sec, k, s, ki, last);
  // The key is written as given and trimmed, replacing its old spelling.
  std::string line = trim(k) + "=" + iniValueText(text);
  auto ensureEnd = [&](size_t i) {
    if (i < f.lines.size() && (f.lines[i].empty() || f.lines[i].back() != '\n')) f.lines[i] += f.eol;
  };
  // The line's content is replaced and its original line end kept.
  if (ki >= 0) {
    std::string& l = f.lines[static_cast<size_t>(ki)];
    std::string end = l.substr(lineContent(l).size());
    l = line + end;
  } else if (s >= 0) {
    // Before inserting, the section's last line gets a line end in case it was the file's last
    // line without one.
    ensureEnd(static_cast<size_t>(last));
    f.lines.insert(f.lines.begin() + last + 1, line + f.eol);
  } else {
    // A new section goes at the end of the file.
    if (!f.lines.empty()) ensureEnd(f.lines.size() - 1);
    f.lines.push_back("[" + trim(sec) + "]" + f.eol);
    f.lines.push_back(line + f.eol);
  }
  std::string out;
  for (const auto& l : f.lines) out += l;
  // A file read as Windows-1252 is written back that way while every character fits.
  if (f.cp1252) {
    bool ok = false;
    std::string ansi = utf8ToCp1252(out, &ok);
    // Otherwise the whole file stays UTF-8, and the next parse reads it as UTF-8.
    if (ok) out = std::move(ansi);  // else the file goes over to UTF-8
  }
  if (f.bom) out = "\xEF\xBB\xBF" + out;
  replaceFile(path, out);
  return true;
}

// Works on lines already split; lines are added untrimmed, comments included. Returns true when
// the header was found, even if the section is empty.
bool readSection(const TStrings& lines, TStrings& target, std::string_view name) {
  std::string header = "[" + std::string(name) + "]";
  bool found = false;
  for (const auto& l : lines) {
    if (!found) {
      // Only the start of the line is compared, so "[Main] ; note" matches "[Main]".
      if (l.size() >= header.size() && sameText(std::string_view(l).substr(0, header.size()), header)) found = true;
      continue;
    }
    // Any line that starts with "[" ends the section, and blank lines are skipped.
    if (!l.empty() && l[0] == '[') break;
    if (trim(l).empty()) continue;
    target.add(l);
  }
  return found;
}

namespace {
// The first set-up of the folders when the process starts (the program entry sets them
// again once it knows its title and switches).
const bool g_foldersReady = [] {
  // Exceptions are swallowed so that static initialization cannot end the process. ProgramFile and
  // g_startFolder are defined earlier in this file and are therefore already set when this runs.
  try {
    initFolders();
  } catch (...) {
  }
  return true;
}();
}  // namespace
