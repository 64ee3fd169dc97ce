#pragma once
// Text files, built-in entries and stream helpers.
#include "util/stream.h"
#include <cstdint>
#include <string>
#include <string_view>

// Whole file as bytes; empty when missing. A file that exists but cannot be opened
// throws std::system_error.
std::string loadBytes(const std::string& fileName);
// Whole file as text: UTF-8 when its bytes are valid UTF-8, else Windows-1252.
std::string loadText(const std::string& fileName);
// Built-in entry by name ("." and "/" become "_", case-insensitive); empty when missing.
std::string loadRes(std::string_view name);

// Finds pattern in the stream from its current position, reading blocks of 1024 bytes
// (overlapping by the pattern length). Returns the 0-based offset of the match plus 1,
// or 0. mode < 0 restores the start position, 0 leaves it on the match, > 0 after it.
// Ends for any pattern, also one of 1024 bytes or more.
int64_t streamPos(std::string_view pattern, TStream& stream, int32_t mode);
// Copies count bytes from the stream's position into fileName (count < 0: the whole
// stream from position 0). append: add to an existing file. Returns bytes written.
int64_t streamToFile(TStream& stream, const std::string& fileName, bool append, int64_t count);
