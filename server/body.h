#pragma once
// Request bodies: kept in memory up to a threshold, then in an unnamed file under the
// home folder's tmp/ that disappears when the request's stream is freed.
#include "util/stream.h"
#include <cstdint>
#include <memory>
#include <string>

class BodyStore {
 public:
  // tmpDir: folder for the spill file (created when missing); memLimit: bytes kept in memory.
  BodyStore(std::string tmpDir, size_t memLimit);
  // Appends bytes; moves everything to a file once memLimit is passed.
  // Throws std::system_error when the file cannot be made or written.
  void append(const char* data, size_t n);
  int64_t size() const { return size_; }
  bool inFile() const { return file_ != nullptr; }
  // The stream holding the body, positioned at 0 (null when nothing was stored).
  std::unique_ptr<TStream> release();

 private:
  void spill();
  std::string tmpDir_;
  size_t memLimit_;
  int64_t size_ = 0;
  std::unique_ptr<TMemoryStream> mem_;
  std::unique_ptr<TFileStream> file_;
};

// Opens a new unnamed read/write file in folder (created when missing); the file is gone
// once its descriptor is closed. Throws std::system_error.
int openUnnamedTempFile(const std::string& folder);
