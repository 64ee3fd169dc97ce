#pragma once
// File and folder operations on absolute paths that callers have already checked.
#include "util/strlist.h"
#include <cstdint>
#include <string>
#include <string_view>

// Copies a file or a folder tree to target (which must not exist yet). Refuses to copy a
// folder into itself or below itself; symbolic links are copied as links, never
// followed out of the tree. True on success.
bool copyFiles(const std::string& source, const std::string& target);
// Deletes a file or a folder with all its content (links removed, not followed).
bool deleteFiles(const std::string& path);
// Size of the first match of path (which may hold a * or ? wildcard in its last piece),
// 0 for a folder, -1 when nothing matches.
int64_t getFileSize(const std::string& path);
// Appends folder + name of every regular, non-hidden file matching pattern
// ("/x/*.*" or "/x/*.txt"); returns the count.
int findFiles(TStrings& list, const std::string& pattern);
// Appends folder + name of every non-hidden sub-folder; returns the count.
int findDirs(TStrings& list, const std::string& folder);
// Index of the first name=value line whose value equals value (ASCII case folding
// when ignoreCase), or -1.
long findItem(const TStrings& list, std::string_view value, bool ignoreCase);
// Appends (or writes) one line + CR LF to fileName (resolved against DocDir). Never throws.
void addLine(std::string_view text, const std::string& fileName, bool append);
