// Memory and file streams.
#include "util/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

size_t TMemoryStream::read(void* buf, size_t n) {
  // A position at or past the end reads nothing; otherwise n is cut to the bytes left.
  if (pos_ >= static_cast<int64_t>(data_.size())) return 0;
  size_t avail = data_.size() - static_cast<size_t>(pos_);
  if (n > avail) n = avail;
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::write(const void* buf, size_t n) {
  size_t p = static_cast<size_t>(pos_);
  // Writing past the end grows the buffer, and a gap left by a seek beyond the end is zero-filled:
  // at pos 10 on 4 bytes, writing 2 gives size 12 with bytes 4 to 9 zero.
  if (p + n > data_.size()) data_.resize(p + n);
  if (n) std::memcpy(data_.data() + p, buf, n);
  pos_ += static_cast<int64_t>(n);
}

TFileStream::TFileStream(const std::string& path, Mode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Read: flags |= O_RDONLY; break;
    case Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Append: flags |= O_RDWR; break;
  }
  // Retries an open cut short by a signal; a new file gets mode 0666 as limited by the umask.
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
  // Append opens without O_APPEND, so only the starting position is the end. A failed seek closes
  // the descriptor before throwing so it does not leak.
  if (mode == Append && ::lseek(fd_, 0, SEEK_END) < 0) {
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::system_error(e, std::generic_category(), path);
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::read(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  size_t got = 0;
  // Loops because read may return fewer bytes than asked. It stops early only at end of file, so a
  // short count means the end was reached.
  while (got < n) {
    ssize_t r = ::read(fd_, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

void TFileStream::write(const void* buf, size_t n) {
  const auto* p = static_cast<const char*>(buf);
  // Keeps writing until every byte is out, resuming after partial writes and after signals.
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
}

int64_t TFileStream::position() const {
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  // A failed lseek reports position 0 instead of throwing.
  return p < 0 ? 0 : static_cast<int64_t>(p);
}

void TFileStream::seek(int64_t pos) {
  if (::lseek(fd_, static_cast<off_t>(pos < 0 ? 0 : pos), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category(), "seek");
}

int64_t TFileStream::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

void TFileStream::flush() {
  // EINVAL and EROFS, which the system gives for descriptors that cannot be synced, are not
  // treated as errors.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    throw std::system_error(errno, std::generic_category(), "fsync");
}
