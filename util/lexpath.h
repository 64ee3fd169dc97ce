#pragma once
// Lexical path normalisation: no file system access, no symbolic links resolved.
#include <string>
#include <string_view>

// Normalises an absolute path: "//" collapsed, "." dropped, ".." removes the piece before
// it (never above "/"). With keepTrailing, a path that names a folder by its ending ("/",
// "/." or "/..") keeps one trailing "/".
std::string normalizePath(std::string_view p, bool keepTrailing = true);
