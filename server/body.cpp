/*
 * Collects a request body in a memory stream until an append would pass memLimit, then spill moves
 * the bytes gathered so far into an unnamed temporary file, and later appends go straight there;
 * release hands over whichever stream is active, rewound to 0.
 */
#include "server/body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

int openUnnamedTempFile(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // File systems without O_TMPFILE: a named file, unlinked at once.
  std::string tmpl = folder;
  if (tmpl.empty() || tmpl.back() != '/') tmpl += '/';
  tmpl += "body-XXXXXX";
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "temporary file in " + folder);
  ::unlink(tmpl.c_str());
  return fd;
}

BodyStore::BodyStore(std::string tmpDir, size_t memLimit) : tmpDir_(std::move(tmpDir)), memLimit_(memLimit) {}

void BodyStore::spill() {
  file_ = std::make_unique<TFileStream>(openUnnamedTempFile(tmpDir_));
  if (mem_) {
    const std::string& d = mem_->data();
    if (!d.empty()) file_->write(d.data(), d.size());
    mem_.reset();
  }
}

void BodyStore::append(const char* data, size_t n) {
  if (n == 0) return;
  // The check uses the size after this append: with memLimit 1024 and 1000 bytes held, appending
  // 30 spills first, so the file gets all 1030 bytes in order.
  if (!file_ && static_cast<size_t>(size_) + n > memLimit_) spill();
  if (file_) {
    file_->write(data, n);
  } else {
    if (!mem_) mem_ = std::make_unique<TMemoryStream>();
    mem_->data().append(data, n);
  }
  size_ += static_cast<int64_t>(n);
}

std::unique_ptr<TStream> BodyStore::release() {
  std::unique_ptr<TStream> s;
  if (file_)
    s = std::move(file_);
  else if (mem_)
    s = std::move(mem_);
  if (s) s->seek(0);
  return s;
}
