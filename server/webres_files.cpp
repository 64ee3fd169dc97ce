// File delivery of TWebRes: request paths resolved and confined below a folder, files and
// built-in entries handed to the response as streams, scaled pictures, the not-found page.
#include "server/mime.h"
#include "server/webres.h"
#include "server/websrv.h"

#include "util/encoding.h"
#include "util/picture.h"
#include "util/resources.h"
#include "util/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/lexpath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

std::string currentDir() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// The folder a request path is resolved against: absolute, normalised, without trailing "/".
std::string baseFolder(const std::string& path, const std::string& docPath) {
  std::string folder = path.empty() ? docPath : path;
  if (folder.find('\0') != std::string::npos) return "";
  if (folder.empty() || folder[0] != '/') folder = currentDir() + "/" + folder;
  return normalizePath(folder, false);
}

bool isRegularFile(const std::string& fn) {
  struct stat st{};
  return !fn.empty() && ::stat(fn.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lastPiece(std::string_view fn) {
  auto slash = fn.find_last_of('/');
  return std::string(slash == std::string_view::npos ? fn : fn.substr(slash + 1));
}

// Extension after the last "." of the last piece, without the dot; empty when none.
std::string extOf(std::string_view fn) {
  std::string name = lastPiece(fn);
  auto dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// A file name as a quoted-string: quotes and backslashes escaped, control characters
// dropped, so that no name can end the header line or the quoted text early.
std::string quotedName(std::string_view name) {
  std::string r;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\') r += '\\';
    r += static_cast<char>(c);
  }
  return r;
}

// RFC 8187 value characters: everything else percent-encoded.
std::string extValue(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// Read-only stream over the bytes of a built-in entry (which live as long as the program),
// so that an entry is sent without being copied.
class TResStream : public TStream {
 public:
  explicit TResStream(std::string_view data) : data_(data) {}
  size_t read(void* buf, size_t n) override {
    if (pos_ >= static_cast<int64_t>(data_.size())) return 0;
    size_t k = std::min(n, data_.size() - static_cast<size_t>(pos_));
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += static_cast<int64_t>(k);
    return k;
  }
  void write(const void*, size_t) override { throw std::system_error(EBADF, std::generic_category(), "read-only stream"); }
  int64_t position() const override { return pos_; }
  void seek(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string_view data_;
  int64_t pos_ = 0;
};

}  // namespace

std::string TWebRes::getFileName(const std::string& fn, const std::string& path) const {
  std::string f = fn.empty() ? Doc : fn;
  // A NUL byte would cut the name short in the file system: such a name resolves to nothing.
  if (f.find('\0') != std::string::npos) return "";
  // "\" counts as a separator, so it can neither hide a ".." nor form names with "\".
  std::replace(f.begin(), f.end(), '\\', '/');
  std::string folder = baseFolder(path, DocPath);
  if (folder.empty()) return "";
  // Always relative to the folder, also with a leading "/".
  return normalizePath(folder + "/" + f, true);
}

std::string TWebRes::getFullName(const std::string& fn) const {
  if (fn.empty() || fn[0] != '/') return getFileName(fn);
  if (fn.find('\0') != std::string::npos) return "";
  return normalizePath(fn, true);
}

bool TWebRes::chkPath(const std::string& fn, const std::string& path) const {
  std::string full = getFileName(fn, path);
  std::string folder = baseFolder(path, DocPath);
  if (full.empty() || folder.empty()) return false;
  if (folder == "/") return true;
  // Exact, case-sensitive: /srv/files2 is not inside /srv/files.
  return full == folder || full.compare(0, folder.size() + 1, folder + "/") == 0;
}

bool TWebRes::sendFile(const std::string& fn, bool sendErr) {
  // A full path is the caller's checked choice; a relative one must stay below DocPath.
  std::string full;
  if (!fn.empty() && fn[0] == '/')
    full = getFullName(fn);
  else if (chkPath(fn))
    full = getFileName(fn);
  int fd = -1;
  if (!full.empty()) {
    // O_NONBLOCK keeps a planted FIFO from blocking the open; only regular files are sent.
    fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    if (sendErr) notFound();
    return false;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  auto stream = std::make_unique<TFileStream>(fd);
  addHeaderFn(full);
  Res.contentStream = std::move(stream);
  Sended = true;
  return true;
}

bool TWebRes::sendRes(const std::string& fn, bool sendErr) {
  std::string f = fn;
  std::replace(f.begin(), f.end(), '\\', '/');
  if (!f.empty() && f[0] == '/') f.erase(0, 1);
  std::string name = f;
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  std::string_view bytes;
  if (name.empty() || name.find('\0') != std::string::npos || !findRes(name, bytes)) {
    if (sendErr) notFound();
    return false;
  }
  addHeaderFn(f);
  Res.contentStream = std::make_unique<TResStream>(bytes);
  Sended = true;
  return true;
}

bool TWebRes::sendFileRes(const std::string& opt) {
  if (ext.empty()) return false;
  const std::string& q = opt.empty() ? DefQuelle : opt;
  if (q.find('f') != std::string::npos && chkPath(Doc) && sendFile(getFileName(Doc), false)) return true;
  if (q.find('r') != std::string::npos && sendRes(Doc, false)) return true;
  if (q.find('e') != std::string::npos) notFound();
  return false;
}

bool TWebRes::sendPic(const std::string& fn, int32_t Width, int32_t Height, bool Prop, int32_t art) {
  std::string e = asciiLower(extOf(fn));
  if ((Width == 0 && Height == 0) || !(e == "gif" || e == "bmp" || e == "jpg" || e == "png"))
    return sendFile(fn, true);
  std::string full;
  if (!fn.empty() && fn[0] == '/')
    full = getFullName(fn);
  else if (chkPath(fn))
    full = getFileName(fn);
  if (!isRegularFile(full)) {
    notFound();
    return false;
  }
  TPicture pic;
  pic.loadFromFile(full, Width, Height, Prop, art);  // throws with the decoder's text
  scalePic(pic, Width, Height, Prop, art);
  std::string name = full;
  if (e == "gif") {
    savePicGif(pic);
  } else if (e == "jpg") {
    savePicJpg(pic);
  } else if (e == "png") {
    savePicPng(pic);
  } else {  // bmp goes out as JPEG under a ".jpg" name
    savePicJpg(pic);
    name = name.substr(0, name.size() - e.size()) + "jpg";
  }
  auto stream = std::make_unique<TMemoryStream>(pic.encode());
  addHeaderFn(name);
  Res.contentStream = std::move(stream);
  Sended = true;
  return true;
}

void TWebRes::addHeaderFn(const std::string& fn) {
  if (fn.empty()) return;
  std::string name = lastPiece(fn);
  std::string line;
  if (Res.contentType == "application/octetstream") {
    line = "Content-Disposition: attachment; filename=\"" + quotedName(name) + "\"";
  } else {
    line = "Content-Disposition: filename=\"" + quotedName(name) + "\"";
    Res.contentType = mimeTypeFromFile(name);
  }
  if (utf8Check(name) != Utf8Kind::Ascii) line += "; filename*=UTF-8''" + extValue(name);
  // One disposition per answer: a later call replaces an earlier line.
  auto& h = Res.customHeaders;
  h.erase(std::remove_if(h.begin(), h.end(),
                         [](const std::string& l) { return asciiLower(l.substr(0, 20)) == "content-disposition:"; }),
          h.end());
  h.push_back(std::move(line));
}

void TWebRes::notFound() {
  Res.responseNo = 404;
  Res.contentType.clear();
  Res.contentStream.reset();
  std::string page = rContent("404.htm");
  Res.contentText = page.empty() ? "Not Found" : page;
}
