#pragma once
// Seekable byte streams with 64-bit positions: a memory buffer or an open file.
#include <cstdint>
#include <string>

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to n bytes at the current position; returns the count read (0 at the end).
  virtual size_t read(void* buf, size_t n) = 0;
  // Writes n bytes at the current position (throws std::system_error on failure).
  virtual void write(const void* buf, size_t n) = 0;
  virtual int64_t position() const = 0;
  virtual void seek(int64_t pos) = 0;
  virtual int64_t size() const = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string data) : data_(std::move(data)) {}
  size_t read(void* buf, size_t n) override;
  void write(const void* buf, size_t n) override;
  int64_t position() const override { return pos_; }
  void seek(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  const std::string& data() const { return data_; }
  std::string& data() { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

class TFileStream : public TStream {
 public:
  enum Mode { Read, Create, Append };
  // Opens path; throws std::system_error (with the system's text) on failure.
  // Create: O_CREAT|O_TRUNC; Append: open existing for writing positioned at the end.
  TFileStream(const std::string& path, Mode mode);
  // Takes over an open descriptor.
  explicit TFileStream(int fd) : fd_(fd) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  size_t read(void* buf, size_t n) override;
  void write(const void* buf, size_t n) override;
  int64_t position() const override;
  void seek(int64_t pos) override;
  int64_t size() const override;
  int fd() const { return fd_; }
  // Flushes to disk (fsync).
  void flush();

 private:
  int fd_ = -1;
};
