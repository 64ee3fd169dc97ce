// Data files: lists of lines in UTF-8, UTF-8 with BOM, UTF-16 with BOM or Windows-1252,
// written back in the encoding they were read in, atomically.
#include "util/datafile.h"

#include "util/encoding.h"

#include <unicode/unistr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";
constexpr std::string_view kBomUtf16Le = "\xFF\xFE";
constexpr std::string_view kBomUtf16Be = "\xFE\xFF";

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Whole file as bytes; "exists" false when there is no such file.
std::string readAll(const std::string& path, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throwErrno(path);
  }
  exists = true;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      throwErrno(path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  icu::UnicodeString u(units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string utf8ToUtf16(std::string_view text, bool bigEndian) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  out.reserve(static_cast<size_t>(u.length()) * 2);
  for (int32_t i = 0; i < u.length(); ++i) {
    char16_t c = u.charAt(i);
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    if (bigEndian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  }
  return out;
}

// The bytes to write for text in the encoding enc.
std::string encodeText(const std::string& text, TextEncoding enc) {
  switch (enc) {
    case TextEncoding::Utf8Bom:
      return std::string(kBomUtf8) + text;
    case TextEncoding::Utf16LeBom:
      return std::string(kBomUtf16Le) + utf8ToUtf16(text, false);
    case TextEncoding::Utf16BeBom:
      return std::string(kBomUtf16Be) + utf8ToUtf16(text, true);
    case TextEncoding::Cp1252: {
      bool ok = true;
      std::string bytes = utf8ToCp1252(text, &ok);
      // Text Windows-1252 cannot hold is written as UTF-8. So is text whose
      // Windows-1252 bytes would read back as different UTF-8 text (for example
      // "Ã¼"), since files without a mark are read as UTF-8 when they are valid.
      if (!ok || utf8Check(bytes) == Utf8Kind::Utf8) return text;
      return bytes;
    }
    case TextEncoding::Utf8:
      break;
  }
  return text;
}

// The file a save replaces: the target of a symbolic link, else the path itself.
std::string saveTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) return buf;
  }
  return path;
}

void writeAll(int fd, std::string_view data, const std::string& what) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(what);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TStrings loadDataFile(const std::string& path, TextEncoding* enc) {
  bool exists = false;
  std::string bytes = readAll(path, exists);
  TextEncoding found = TextEncoding::Utf8;
  std::string text;
  std::string_view b = bytes;
  if (b.substr(0, 3) == kBomUtf8) {
    found = TextEncoding::Utf8Bom;
    text = bytesToText(b.substr(3));
  } else if (b.substr(0, 2) == kBomUtf16Le) {
    found = TextEncoding::Utf16LeBom;
    text = utf16ToUtf8(b.substr(2), false);
  } else if (b.substr(0, 2) == kBomUtf16Be) {
    found = TextEncoding::Utf16BeBom;
    text = utf16ToUtf8(b.substr(2), true);
  } else if (utf8Check(b) == Utf8Kind::IllFormed) {
    found = TextEncoding::Cp1252;
    text = cp1252ToUtf8(b);
  } else {
    text = bytes;
  }
  if (enc) *enc = found;
  return TStrings(text);
}

void saveDataFile(const std::string& path, const TStrings& lines, TextEncoding enc) {
  const std::string target = saveTarget(path);
  const std::string bytes = encodeText(lines.text(), enc);

  std::string dir = ".", base = target;
  if (auto p = target.rfind('/'); p != std::string::npos) {
    dir = p == 0 ? "/" : target.substr(0, p);
    base = target.substr(p + 1);
  }
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  std::string tmp = tmpl;
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throwErrno(target);
  try {
    // Keep the permissions of the file being replaced; a new file stays owner-only.
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    writeAll(fd, bytes, target);
    if (::fsync(fd) != 0) throwErrno(target);
    if (::close(fd) != 0) {
      fd = -1;
      throwErrno(target);
    }
    fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0) throwErrno(target);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}
