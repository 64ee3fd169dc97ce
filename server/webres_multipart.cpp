// Multipart uploads of TWebRes: one sequential walk over the stored request body that
// turns form fields into parameters and locates file parts (UpFiles), and the saving of
// those parts into a folder.
#include "server/webres.h"
#include "server/websrv.h"

#include "util/encoding.h"
#include "util/text.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Header lines longer than this are cut (the rest is skipped), so a body without line
// breaks cannot make the parser hold it in memory.
constexpr size_t kMaxLine = 16 * 1024;
// Plain form fields larger than this are not taken as parameters.
constexpr int64_t kMaxField = 1024 * 1024;

// Buffered reading over the body stream with an absolute position. The boundary search
// works like streamPos (leaves the position at the start of the match) but over large
// blocks, overlapping by the pattern length, so that a gigabyte body is scanned quickly.
class BodyReader {
 public:
  explicit BodyReader(TStream& s) : s_(s), size_(s.size()) {}

  int64_t pos() const { return bufStart_ + static_cast<int64_t>(off_); }
  bool atEnd() const { return pos() >= size_; }
  void seek(int64_t p) {
    if (p >= bufStart_ && p <= bufStart_ + static_cast<int64_t>(buf_.size())) {
      off_ = static_cast<size_t>(p - bufStart_);
    } else {
      buf_.clear();
      bufStart_ = p;
      off_ = 0;
    }
  }

  // Next byte, or -1 at the end.
  int get() {
    if (off_ >= buf_.size() && !fill(1)) return -1;
    return static_cast<unsigned char>(buf_[off_++]);
  }

  // Bytes up to the next CR or LF (consumed) or the end.
  std::string line() {
    std::string r;
    for (;;) {
      if (off_ >= buf_.size() && !fill(1)) return r;
      const char* b = buf_.data() + off_;
      size_t n = buf_.size() - off_;
      size_t k = 0;
      while (k < n && b[k] != '\r' && b[k] != '\n') ++k;
      if (r.size() < kMaxLine) r.append(b, std::min(k, kMaxLine - r.size()));
      off_ += k;
      if (k < n) {
        ++off_;
        return r;
      }
    }
  }

  // Reads n bytes from the position (fewer at the end).
  std::string bytes(int64_t n) {
    std::string r;
    while (n > 0) {
      if (off_ >= buf_.size() && !fill(1)) break;
      size_t k = std::min(static_cast<size_t>(n), buf_.size() - off_);
      r.append(buf_.data() + off_, k);
      off_ += k;
      n -= static_cast<int64_t>(k);
    }
    return r;
  }

  // Finds pattern from the position; true leaves the position on the match.
  bool find(std::string_view pattern) {
    if (pattern.empty()) return true;
    const size_t want = std::max(kBlock, pattern.size() * 2);
    for (;;) {
      size_t n = buf_.size() - off_;
      if (n >= pattern.size()) {
        const char* b = buf_.data() + off_;
        const void* hit = ::memmem(b, n, pattern.data(), pattern.size());
        if (hit) {
          off_ += static_cast<size_t>(static_cast<const char*>(hit) - b);
          return true;
        }
        // Keep the last pattern length - 1 bytes: a match may straddle the block edge.
        off_ += n - (pattern.size() - 1);
      }
      if (!fill(want)) return false;
    }
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;

  // Moves the unread rest to the front and reads on until need unread bytes are there
  // (or at least one block). False when nothing more could be read.
  bool fill(size_t need) {
    if (off_ > 0) {
      buf_.erase(0, off_);
      bufStart_ += static_cast<int64_t>(off_);
      off_ = 0;
    }
    if (buf_.size() >= need) return true;
    int64_t next = bufStart_ + static_cast<int64_t>(buf_.size());
    if (next >= size_) return false;
    size_t want = static_cast<size_t>(std::min<int64_t>(std::max(need, kBlock) - buf_.size(), size_ - next));
    size_t old = buf_.size();
    buf_.resize(old + want);
    s_.seek(next);
    size_t got = 0;
    while (got < want) {
      size_t k = s_.read(buf_.data() + old + got, want - got);
      if (k == 0) break;
      got += k;
    }
    buf_.resize(old + got);
    return got > 0;
  }

  TStream& s_;
  int64_t size_;
  std::string buf_;
  int64_t bufStart_ = 0;
  size_t off_ = 0;
};

// Percent-decoding of a multipart header or field value; text with a stray "%" is kept
// as sent instead of failing the whole request.
std::string decodeValue(std::string_view raw, bool utf8) {
  std::string v;
  try {
    v = urlDecode(raw);
  } catch (const ConvertError&) {
    v = std::string(raw);
  }
  return utf8 ? bytesToText(v) : cp1252ToUtf8(v);
}

// The value of key (" name=" / " filename=") in a Content-Disposition line: a quoted
// value up to its closing quote (so ";" may appear in names), else up to the next ";".
std::string dispositionValue(const std::string& line, std::string_view key, bool utf8) {
  size_t p = line.find(key);
  if (p == std::string::npos) return "";
  std::string_view rest = std::string_view(line).substr(p + key.size());
  std::string v;
  size_t q = rest.find_first_not_of(' ');
  if (q != std::string_view::npos && rest[q] == '"') {
    size_t e = rest.find('"', q + 1);
    v = std::string(rest.substr(q + 1, e == std::string_view::npos ? std::string_view::npos : e - q - 1));
  } else {
    v = std::string(rest.substr(0, rest.find(';')));
  }
  v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
  return trim(decodeValue(trim(v), utf8));
}

// Last piece of a client file name: "/", "\" and ":" all separate.
std::string lastNamePiece(const std::string& fn) {
  size_t p = fn.find_last_of("/\\:");
  return p == std::string::npos ? fn : fn.substr(p + 1);
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> r;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(',', i);
    r.push_back(trim(s.substr(i, j == std::string::npos ? std::string::npos : j - i)));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return r;
}

// Extension list: empty = all; "*" = all; "-ext" refuses; else only listed extensions
// (an empty item allows names without extension). Case-sensitive.
bool extAllowed(const std::string& e, const std::string& list) {
  if (trim(list).empty()) return true;
  auto items = splitList(list);
  auto has = [&](const std::string& x) { return std::find(items.begin(), items.end(), x) != items.end(); };
  if (has("-" + e)) return false;
  return has("*") || has(e);
}

[[noreturn]] void throwErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void writeAll(int fd, const char* p, size_t n, const std::string& target) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, target);
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
}

// Copies [start, start + length) of the body into fd: kernel-side from a spooled file,
// straight from memory otherwise.
void copyRange(TStream& body, int64_t start, int64_t length, int fd, const std::string& target) {
  if (auto* mem = dynamic_cast<TMemoryStream*>(&body)) {
    writeAll(fd, mem->data().data() + start, static_cast<size_t>(length), target);
    return;
  }
  if (auto* file = dynamic_cast<TFileStream*>(&body)) {
    loff_t off = start;
    int64_t left = length;
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
      ssize_t k = ::copy_file_range(file->fd(), &off, fd, nullptr, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
      if (k < 0) {
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
          kernelCopy = false;
          break;
        }
        throwErrno(errno, target);
      }
      if (k == 0) throwErrno(EIO, target);  // the body is shorter than listed
      left -= k;
    }
    while (left > 0) {
      off_t o = off;
      ssize_t k = ::sendfile(fd, file->fd(), &o, static_cast<size_t>(std::min<int64_t>(left, 1 << 30)));
      if (k < 0) {
        if (errno == EINTR) continue;
        throwErrno(errno, target);
      }
      if (k == 0) throwErrno(EIO, target);
      off = o;
      left -= k;
    }
    return;
  }
  std::vector<char> buf(256 * 1024);
  body.seek(start);
  int64_t left = length;
  while (left > 0) {
    size_t k = body.read(buf.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size()))));
    if (k == 0) throwErrno(EIO, target);
    writeAll(fd, buf.data(), k, target);
    left -= static_cast<int64_t>(k);
  }
}

}  // namespace

void TWebRes::ReadMultiPart() {
  if (!UpFiles || !Req.postStream || Boundary.empty()) return;
  TStream& body = *Req.postStream;
  BodyReader in(body);
  const bool utf8 = asciiLower(Req.charSet) == "utf-8";

  // Line break of this body: the first CR or LF, and a second byte when it is LF or a CR
  // different from the first.
  std::string br;
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (c == '\r' || c == '\n') {
      br += static_cast<char>(c);
      int d = in.get();
      if (d == '\n' || (d == '\r' && d != c)) br += static_cast<char>(d);
      break;
    }
  }
  const bool twoByteBreak = br.size() == 2;
  const std::string marker = br + Boundary;

  in.seek(0);
  std::string fieldName, fileName;
  auto readLine = [&]() {
    std::string l = in.line();
    if (twoByteBreak) in.get();
    return l;
  };
  while (!in.atEnd()) {
    std::string l = readLine();
    if (startsWith(l, "Content-Disposition:")) {
      fieldName = dispositionValue(l, " name=", utf8);
      fileName = dispositionValue(l, " filename=", utf8);
    }
    if (!l.empty()) continue;
    // An empty line ends the part's headers: the data run up to line break + boundary.
    int64_t start = in.pos();
    if (!in.find(marker)) break;
    int64_t length = in.pos() - start;
    std::string value;
    if (!fileName.empty()) {
      value = fileName;
      UpFiles->add(fieldName + "=" + std::to_string(start) + ";" + std::to_string(length) + ";" + lastNamePiece(fileName));
    } else if (length <= kMaxField) {
      int64_t end = in.pos();
      in.seek(start);
      value = decodeValue(in.bytes(length), utf8);
      in.seek(end);
    }
    if (!fieldName.empty() && !value.empty()) wParam(fieldName, value);
    readLine();  // the line break before the boundary
    fieldName.clear();
    fileName.clear();
  }
}

int TWebRes::SaveUploads(const std::string& path, const std::string& UpExt) {
  if (!UpFiles || !Req.postStream || Boundary.empty()) return 0;
  const std::string& extList = UpExt.empty() ? UploadExt : UpExt;
  // The target folder stays inside the file root (or the page folder without one).
  if (!chkPath(path, FilePath)) return 0;
  std::string folder = getFileName(path, FilePath);
  if (folder.empty()) return 0;
  if (folder.back() != '/') folder += '/';
  TStream& body = *Req.postStream;
  const int64_t bodySize = body.size();

  int count = 0;
  for (size_t i = 0; i < UpFiles->count(); ++i) {
    std::string rest = UpFiles->valueFromIndex(i);
    size_t a = rest.find(';');
    if (a == std::string::npos) continue;
    size_t b = rest.find(';', a + 1);
    if (b == std::string::npos) continue;
    int64_t start = std::strtoll(rest.substr(0, a).c_str(), nullptr, 10);
    int64_t length = std::strtoll(rest.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
    std::string name = lastNamePiece(rest.substr(b + 1));
    for (char& c : name)
      if (c == '&' || c == '\'' || c == '*' || c == '?') c = '_';
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) continue;
    if (start < 0 || length < 0 || start > bodySize || length > bodySize - start) continue;

    size_t dot = name.find_last_of('.');
    std::string extWithDot = dot == std::string::npos ? "" : name.substr(dot);
    std::string base = name.substr(0, name.size() - extWithDot.size());
    std::string e = extWithDot;
    e.erase(std::remove(e.begin(), e.end(), '.'), e.end());
    if (!extAllowed(e, extList)) continue;

    // Exclusive creation: an existing name (or a planted link) is never written through;
    // the next free "(n)" name is taken instead.
    std::string saved = name, target;
    int fd = -1;
    for (int n = 1;; ++n) {
      target = folder + saved;
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) break;
      if (errno == EINTR) continue;
      if (errno != EEXIST || n > 100000) throwErrno(errno, target);
      saved = base + "(" + std::to_string(n) + ")" + extWithDot;
    }
    try {
      copyRange(body, start, length, fd, target);
      if (::close(fd) != 0) {
        fd = -1;
        throwErrno(errno, target);
      }
      fd = -1;
    } catch (...) {
      // No half-written file stays under the target name.
      if (fd >= 0) ::close(fd);
      ::unlink(target.c_str());
      throw;
    }
    if (++count == 1) Msg += "[uploaded]:<br>";
    Msg += htmlEscape(saved) + "<br>";
    wLog("upload: " + target);
  }
  return count;
}
