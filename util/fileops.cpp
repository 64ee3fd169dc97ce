// File and folder operations: tree copy and delete, sizes, folder listings, log lines.
#include "util/fileops.h"

#include "util/encoding.h"
#include "util/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Drops trailing slashes but keeps a lone "/", so "/a/b//" becomes "/a/b" and "/" stays "/";
// without this a trailing slash would give splitPath an empty last name. An empty input stays
// empty.
std::string stripSlashes(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Only "*" and "?" send a name down the mask path; any other name, even one holding "[", is looked
// up as an exact name.
bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A folder-listing mask as the Windows rules read it: "*.*" and "*" match every name,
// "name.*" also matches "name"; letters match without case.
bool maskMatch(const std::string& mask, const char* name) {
  if (mask == "*" || mask == "*.*") return true;
  if (::fnmatch(mask.c_str(), name, FNM_CASEFOLD) == 0) return true;
  // Example: mask "readme.*" fails fnmatch against "readme", then the shortened mask "readme"
  // matches it. The size check keeps the bare mask ".*" out of this second try.
  if (mask.size() > 2 && endsWith(mask, ".*"))
    return ::fnmatch(mask.substr(0, mask.size() - 2).c_str(), name, FNM_CASEFOLD) == 0;
  return false;
}

// Owns one descriptor (-1 for none) and closes it when the scope ends, so every early return in
// the copy, delete and listing code releases what it opened. Copying is deleted, so no descriptor
// can be closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Names of a folder's entries (without "." and ".."), read through a descriptor.
bool listNames(int dirFd, std::vector<std::string>& names) {
  // The descriptor is duplicated because fdopendir takes over the one it is given and closedir
  // closes it. dirFd itself stays open for the openat and fstatat calls the callers make
  // afterwards.
  int dup = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return false;
  DIR* d = ::fdopendir(dup);
  // No DIR owns the duplicate yet, so it is closed here by hand.
  if (!d) {
    ::close(dup);
    return false;
  }
  ::rewinddir(d);
  // rewinddir ran first because the duplicate shares its read position with dirFd, so a folder
  // listed before still yields all its entries.
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // names is appended to, not cleared. A readdir error ends the loop the same way the end of the
  // folder does, so the result is still true.
  return true;
}

// Copies from the current offsets of in and out until in reports its end. copy_file_range moves up
// to 1 GiB per call (1 << 30) inside the kernel. The listed errors mean this pair of descriptors
// cannot use it, so the loop switches to read and write for the rest and never goes back. Both
// ways advance the file offsets, so bytes already moved are not copied twice.
bool copyBytes(int in, int out) {
  bool tryRange = true;
  for (;;) {
    if (tryRange) {
      // A positive count loops for more; zero is the end of the input.
      ssize_t r = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (r > 0) continue;
      if (r == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM ||
          errno == EBADF) {
        tryRange = false;
        continue;
      }
      return false;
    }
    char buf[65536];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    const char* p = buf;
    // Short writes are finished in this inner loop. Example: n = 65536 and write takes 40000, so p
    // moves on by 40000 and the remaining 25536 go in the next pass.
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= w;
    }
  }
}

// Sets access and modification times from st. Callers run it last, because writing content or
// adding folder entries would move the modification time again. A failure is ignored.
void keepTimes(int fd, const struct stat& st) {
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, ts);
}

// O_NOFOLLOW refuses a source that has turned into a link since it was checked. O_EXCL fails if
// the target name already exists, so nothing is overwritten. Mode 0600 keeps the copy private
// until fchmod applies the source's bits; the mask 07777 keeps permission, setuid, setgid and
// sticky bits and drops the type bits. A failure after creation leaves a partial file, which the
// callers in copyFiles remove.
bool copyFileAt(int sDir, const char* sName, int dDir, const char* dName, const struct stat& st) {
  Fd in(::openat(sDir, sName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return false;
  Fd out(::openat(dDir, dName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.ok()) return false;
  if (!copyBytes(in.get(), out.get())) return false;
  ::fchmod(out.get(), st.st_mode & 07777);
  keepTimes(out.get(), st);
  return true;
}

// The link's target text is copied unchanged, relative or absolute, so the new link is never
// resolved or rewritten. One byte of the buffer is kept for the terminator that readlinkat does
// not write.
bool copyLinkAt(int sDir, const char* sName, int dDir, const char* dName) {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlinkat(sDir, sName, buf.data(), buf.size() - 1);
  if (n < 0) return false;
  buf[static_cast<size_t>(n)] = '\0';
  return ::symlinkat(buf.data(), dDir, dName) == 0;
}

// Declared ahead because copyDirAt and copyEntryAt call each other, one level of recursion per
// folder depth.
bool copyEntryAt(int sDir, const char* sName, int dDir, const char* dName);

// The source is opened first, so a non-folder or a link fails before anything is created. The new
// folder starts as 0700 and stays private while it is filled. Mode and times are applied only
// after all children are in: adding entries changes a folder's modification time, and a read-only
// mode would block creating them. Each level of the tree keeps two descriptors open.
bool copyDirAt(int sDir, const char* sName, int dDir, const char* dName, const struct stat& st) {
  Fd s(::openat(sDir, sName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!s.ok()) return false;
  if (::mkdirat(dDir, dName, 0700) != 0) return false;
  Fd d(::openat(dDir, dName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d.ok()) return false;
  std::vector<std::string> names;
  if (!listNames(s.get(), names)) return false;
  for (const auto& n : names)
    if (!copyEntryAt(s.get(), n.c_str(), d.get(), n.c_str())) return false;
  ::fchmod(d.get(), st.st_mode & 07777);
  keepTimes(d.get(), st);
  return true;
}

// Copies one entry: files byte for byte, folders with their content, links as links.
// Sockets, devices and pipes are left out.
bool copyEntryAt(int sDir, const char* sName, int dDir, const char* dName) {
  // AT_SYMLINK_NOFOLLOW classifies a link as a link, not as its target. Any other type returns
  // true, so skipping it does not stop a tree copy.
  struct stat st {};
  if (::fstatat(sDir, sName, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return copyLinkAt(sDir, sName, dDir, dName);
  if (S_ISREG(st.st_mode)) return copyFileAt(sDir, sName, dDir, dName, st);
  if (S_ISDIR(st.st_mode)) return copyDirAt(sDir, sName, dDir, dName, st);
  return true;
}

// Links and files are unlinked without being followed. For a folder, the children go first, depth
// first; a failing child does not stop its siblings, it only sets ok to false. A name that does
// not exist gives false.
bool removeAt(int dirFd, const char* name) {
  struct stat st {};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0;
  bool ok = true;
  {
    // This block closes the folder's descriptor before the folder itself is removed below.
    Fd d(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d.ok()) return false;
    std::vector<std::string> names;
    if (!listNames(d.get(), names)) return false;
    for (const auto& n : names)
      if (!removeAt(d.get(), n.c_str())) ok = false;
  }
  // unlinkat runs even after a child failed, and then fails on the non-empty folder.
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

// Splits a path into its folder (with "/", or "" for the current folder) and last name.
void splitPath(const std::string& p, std::string& dir, std::string& name) {
  // Splits at the last "/": "/a/b.txt" gives "/a/" and "b.txt", "/x" gives "/" and "x", "x" gives
  // "" and "x", and "a/" gives an empty name, which the callers reject.
  size_t s = p.rfind('/');
  if (s == std::string::npos) {
    dir.clear();
    name = p;
  } else {
    dir = p.substr(0, s + 1);
    name = p.substr(s + 1);
  }
}

// Resolves links, "." and ".."; the empty result for a path that cannot be resolved is treated by
// the callers as a failure.
std::string realPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  return buf;
}

// The canonical form of a path that may not exist yet (its folder must exist).
std::string canonicalTarget(const std::string& p) {
  // Only the folder part is resolved. Example: "sub/new" with the current folder "/home/u" gives
  // "/home/u/sub" and then "/home/u/sub/new".
  std::string dir, name;
  splitPath(p, dir, name);
  std::string d = realPath(dir.empty() ? "." : dir);
  if (d.empty()) return {};
  // For the root folder the name is joined without a second slash: "/" plus "x" gives "/x", not
  // "//x".
  return d == "/" ? "/" + name : d + "/" + name;
}

// Selects what listFolder keeps: regular files tested against the mask, or folders with no mask
// test.
enum class Kind { Files, Dirs };

// folder is put verbatim before each name, so it must be empty or end in "/". findFiles passes the
// folder part from splitPath, which keeps its slash, and findDirs passes it through addSlash. A
// folder that cannot be opened gives 0 and leaves list unchanged.
int listFolder(TStrings& list, const std::string& folder, const std::string& mask, Kind kind) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return 0;
  // Duplicated so that closedir does not close dir, which the fstatat calls in the loop still
  // need.
  int dup = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return 0;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return 0;
  }
  std::vector<std::string> found;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Every dot name is skipped here, and that also drops "." and ".." in both modes, since
    // neither equals the access-file name.
    if (n[0] == '.') {
      // Hidden; the access file stays in the file list (the listing shows it by right).
      if (kind == Kind::Dirs || std::strcmp(n, ".acc") != 0) continue;
    }
    if (kind == Kind::Files && !maskMatch(mask, n)) continue;
    unsigned char type = e->d_type;
    // d_type can be DT_UNKNOWN on some file systems. Without AT_SYMLINK_NOFOLLOW fstatat follows a
    // link, so a link to a file lists as a file and a link to a folder as a folder.
    if (type == DT_LNK || type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir.get(), n, &st, 0) != 0) continue;  // broken link
      type = S_ISREG(st.st_mode) ? DT_REG : (S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN);
    }
    if (kind == Kind::Files ? type != DT_REG : type != DT_DIR) continue;
    found.emplace_back(n);
  }
  ::closedir(d);
  // Sorted by name without case (as NTFS lists), byte order breaking ties.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(found.size());
  // The folded key is computed once per name rather than in every comparison. Names whose keys are
  // equal are ordered by their raw bytes, so the result does not depend on readdir order.
  for (auto& n : found) keyed.emplace_back(foldCase(n), std::move(n));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  });
  for (const auto& k : keyed) list.add(folder + k.second);
  // Moving the strings out does not change found's size, so this is the number of entries
  // appended.
  return static_cast<int>(found.size());
}

}  // namespace

// Both paths lose trailing slashes first, so "/a/b/" names b.
bool copyFiles(const std::string& source, const std::string& target) {
  std::string src = stripSlashes(source), dst = stripSlashes(target);
  if (src.empty() || dst.empty()) return false;
  struct stat st {};
  // lstat also sees a broken link, so that counts as an existing target. Any error other than "not
  // found" refuses as well. Creation later uses O_EXCL and mkdirat, so a target that appears after
  // this check makes the copy fail rather than be overwritten.
  if (::lstat(dst.c_str(), &st) == 0 || errno != ENOENT) return false;  // the target must not exist
  std::string sDir, sName, dDir, dName;
  splitPath(src, sDir, sName);
  splitPath(dst, dDir, dName);
  // Example: target "/" strips to "/" and splits into "/" and "", which is refused here.
  if (dName.empty() || dName == "." || dName == "..") return false;
  // Both parent folders are opened once; every later step works relative to these descriptors.
  Fd sd(::open(sDir.empty() ? "." : sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd dd(::open(dDir.empty() ? "." : dDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sd.ok() || !dd.ok()) return false;

  if (hasWildcard(sName)) {
    // A mask: the matching files (not folders) go into a new folder named target.
    std::vector<std::string> names;
    if (!listNames(sd.get(), names)) return false;
    // Mode 0777 is reduced by the umask. Only regular files and links are copied; non-matching
    // names, vanished entries, folders and special files are skipped.
    if (::mkdirat(dd.get(), dName.c_str(), 0777) != 0) return false;
    Fd t(::openat(dd.get(), dName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // If the new folder cannot be opened, ok is false, the loop does nothing, and the folder just
    // made is removed below.
    bool ok = t.ok();
    for (const auto& n : names) {
      if (!ok) break;
      struct stat est {};
      if (!maskMatch(sName, n.c_str()) || ::fstatat(sd.get(), n.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(est.st_mode)) ok = copyFileAt(sd.get(), n.c_str(), t.get(), n.c_str(), est);
      else if (S_ISLNK(est.st_mode)) ok = copyLinkAt(sd.get(), n.c_str(), t.get(), n.c_str());
    }
    // The whole new folder, with the files copied so far, is removed; the result of removeAt is
    // not checked.
    if (!ok) removeAt(dd.get(), dName.c_str());
    return ok;
  }

  if (::fstatat(sd.get(), sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    // Never into the folder itself or below it (that would never end).
    std::string cs = realPath(src), ct = canonicalTarget(dst);
    if (cs.empty() || ct.empty()) return false;
    if (ct == cs || cs == "/" || ct.rfind(cs + "/", 0) == 0) return false;
  } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    // Only a file, a folder or a link is copied at the top; a special file is refused here, while
    // inside a tree it is skipped.
    return false;
  }
  if (copyEntryAt(sd.get(), sName.c_str(), dd.get(), dName.c_str())) return true;
  // A copy that failed half way leaves nothing behind.
  removeAt(dd.get(), dName.c_str());
  return false;
}

bool deleteFiles(const std::string& path) {
  // Refuses "", "/", "." and ".."; "//" strips to "/" and is refused too.
  std::string p = stripSlashes(path);
  if (p.empty() || p == "/" || p == "." || p == "..") return false;
  std::string dir, name;
  splitPath(p, dir, name);
  // A last name of "." or "..", as in "/a/..", is refused, so a parent is never removed through
  // such a name.
  if (name.empty() || name == "." || name == "..") return false;
  // The named entry is not followed: a link is removed, not its target.
  Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.ok()) return false;
  return removeAt(d.get(), name.c_str());
}

// In the mask branch the first match in readdir order is used, so with several matches the result
// depends on the file system. fstatat first follows a link and then falls back to the link itself,
// so a broken link gives the size of the link. Without a mask, stat follows links and a broken
// link gives -1.
int64_t getFileSize(const std::string& path) {
  std::string dir, name;
  splitPath(path, dir, name);
  struct stat st {};
  if (hasWildcard(name)) {
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.ok()) return -1;
    std::vector<std::string> names;
    if (!listNames(d.get(), names)) return -1;
    for (const auto& n : names) {
      if (!maskMatch(name, n.c_str())) continue;
      if (::fstatat(d.get(), n.c_str(), &st, 0) != 0 && ::fstatat(d.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    }
    return -1;
  }
  // An empty path gives -1.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

int findFiles(TStrings& list, const std::string& pattern) {
  std::string dir, mask;
  splitPath(pattern, dir, mask);
  if (mask.empty()) return 0;
  return listFolder(list, dir, mask, Kind::Files);
}

// The mask "*" is not consulted in folder mode. An empty folder stays empty after addSlash and
// lists the current folder.
int findDirs(TStrings& list, const std::string& folder) {
  return listFolder(list, addSlash(folder), "*", Kind::Dirs);
}

// Only the text after the first "=" is compared. A line without "=" compares as an empty value, so
// searching for "" also hits such lines.
long findItem(const TStrings& list, std::string_view value, bool ignoreCase) {
  std::string v = ignoreCase ? asciiLower(value) : std::string(value);
  for (size_t i = 0; i < list.count(); ++i) {
    const std::string& l = list[i];
    size_t eq = l.find('=');
    std::string_view lv = eq == std::string::npos ? std::string_view() : std::string_view(l).substr(eq + 1);
    if (ignoreCase ? asciiLower(lv) == v : lv == v) return static_cast<long>(i);
  }
  return -1;
}

void addLine(std::string_view text, const std::string& fileName, bool append) {
  try {
    // getPath resolves fileName against DocDir. Any exception from here on is swallowed, and a
    // failed open or write simply drops the line.
    std::string path = getPath(fileName, DocDir);
    // One call writes one line: line breaks inside the text become blanks.
    std::string line(text);
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    // CR LF ends each line whatever the platform.
    line += "\r\n";
    int fd;
    do {
      // Without append, O_TRUNC leaves only this line in the file. Mode 0666 is reduced by the
      // umask.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    // One write in append mode, so lines of several threads do not mix.
    ssize_t r;
    do {
      r = ::write(fd, line.data(), line.size());
    } while (r < 0 && errno == EINTR);
    ::close(fd);
  } catch (...) {
  }
}
