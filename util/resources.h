#pragma once
// Built-in entries (resources) linked into the program: named byte blobs.
// Entry names are file names with "." (and "/") turned into "_", compared without case.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct ResEntry {
  const char* name;  // upper case, e.g. "VARS_TXT"
  const unsigned char* data;
  size_t size;
};

// Installs the store that loadRes/findRes search. The program installs the built-in
// web content; tests may install a store of their own. Not thread-safe: call at start.
void setResourceStore(std::span<const ResEntry> entries);

// Finds an entry by its resource name (case-insensitive, no mapping applied).
bool findRes(std::string_view resName, std::string_view& bytes);
