// Whole-file reading, built-in entries and stream search/copy.
#include "util/files.h"

#include "util/encoding.h"
#include "util/resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <system_error>
#include <vector>

// A missing file, or a path through a non-folder, gives an empty string just like an empty file.
// Other open errors throw with the file name as the message. The fstat size only reserves memory;
// reading goes on until read returns 0, so a file that reports size 0 still loads fully.
std::string loadBytes(const std::string& fileName) {
  if (fileName.empty()) return {};
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw std::system_error(errno, std::generic_category(), fileName);
  }
  TFileStream f(fd);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    size_t n = f.read(buf, sizeof buf);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

std::string loadText(const std::string& fileName) { return bytesToText(loadBytes(fileName)); }

// Example: "img/logo.png" is looked up as "img_logo_png". A missing entry and an empty entry both
// give "".
std::string loadRes(std::string_view name) {
  std::string res(name);
  for (char& c : res)
    if (c == '.' || c == '/' || c == '\\') c = '_';
  std::string_view bytes;
  if (!findRes(res, bytes)) return {};
  return std::string(bytes);
}

// An empty pattern, or fewer bytes left than the pattern holds, gives 0 without reading or moving
// the stream.
int64_t streamPos(std::string_view pattern, TStream& stream, int32_t mode) {
  if (pattern.empty()) return 0;
  const int64_t start = stream.position();
  const int64_t len = static_cast<int64_t>(pattern.size());
  if (stream.size() - start < len) return 0;

  // Blocks of 1024 bytes, larger for long patterns, so every step moves forward.
  const size_t block = std::max<size_t>(1024, 2 * pattern.size());
  // Room for one block plus the kept tail of at most len-1 bytes, so a fill never runs past the
  // buffer.
  std::vector<char> buf(block + pattern.size());
  size_t have = 0;        // bytes in buf
  int64_t base = start;   // stream offset of buf[0]
  for (;;) {
    size_t got = 0;
    while (got < block) {  // fill the block; a stream may hand out less per call
      size_t n = stream.read(buf.data() + have + got, block - got);
      if (n == 0) break;
      got += n;
    }
    have += got;
    // The search covers the kept tail plus the new block. Example: pattern "abc" with block 1024;
    // after a first block with no hit, 2 bytes are kept and base grows by 1022, so a match that
    // starts at offset 1022 is found in the next pass.
    const void* hit = ::memmem(buf.data(), have, pattern.data(), pattern.size());
    if (hit) {
      int64_t off = base + (static_cast<const char*>(hit) - buf.data());
      if (mode < 0)
        stream.seek(start);
      else if (mode == 0)
        stream.seek(off);
      else
        stream.seek(off + len);
      // The offset plus 1, so a match at offset 0 returns 1 and 0 stays free for no match.
      return off + 1;
    }
    if (got < block) break;  // the end of the stream
    // Keep the last len-1 bytes: a match may begin there and end in the next block.
    size_t keep = std::min<size_t>(have, pattern.size() - 1);
    // std::copy is used front to back into a lower address, which is allowed even when the ranges
    // overlap.
    std::copy(buf.data() + have - keep, buf.data() + have, buf.data());
    base += static_cast<int64_t>(have - keep);
    have = keep;
  }
  // Without a match the stream is put back at start, whatever the mode.
  stream.seek(start);
  return 0;
}

// count < 0 rewinds and copies the whole stream. The target is created or truncated (or opened for
// append) even when count is 0. The result can be less than count when the stream ends early.
int64_t streamToFile(TStream& stream, const std::string& fileName, bool append, int64_t count) {
  if (count < 0) {
    stream.seek(0);
    count = stream.size();
  }
  struct stat st {};
  bool exists = ::stat(fileName.c_str(), &st) == 0;
  TFileStream out(fileName, append && exists ? TFileStream::Append : TFileStream::Create);
  if (count == 0) return 0;
  int64_t done = 0;
  // Between files the kernel copies without passing the bytes through user space.
  if (auto* src = dynamic_cast<TFileStream*>(&stream)) {
    // copy_file_range with an explicit inOff does not move the source's own offset, so the source
    // is seeked once the copy is done.
    int64_t pos = src->position();
    loff_t inOff = pos;
    while (done < count) {
      // The output's own offset (nullptr) is used, so the bytes land where out currently stands.
      ssize_t r = ::copy_file_range(src->fd(), &inOff, out.fd(), nullptr, static_cast<size_t>(count - done), 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Only a failure of the very first call falls back to read and write; a later error
        // throws, since bytes have already gone out.
        if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == EPERM))
          break;  // fall back to read/write
        throw std::system_error(errno, std::generic_category(), fileName);
      }
      // The source ended before count bytes; the bytes copied so far are returned.
      if (r == 0) {
        src->seek(inOff);
        return done;
      }
      done += r;
    }
    src->seek(pos + done);
    if (done >= count) return done;
  }
  std::vector<char> buf(65536);
  while (done < count) {
    size_t want = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buf.size())));
    size_t n = stream.read(buf.data(), want);
    if (n == 0) break;
    out.write(buf.data(), n);
    done += static_cast<int64_t>(n);
  }
  return done;
}
