/*
 * Normalises a path purely by splitting on "/" and rebuilding it from the kept pieces, so the
 * result always starts with "/".
 */
#include "util/lexpath.h"

#include <vector>

std::string normalizePath(std::string_view p, bool keepTrailing) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Runs until i equals the size so the piece after the last "/" is seen; "/a/../b" gives pieces
  // a, then ".." pops it, then b, so the result is "/b".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    i = j + 1;
  }
  std::string out;
  for (auto piece : parts) {
    out += '/';
    out += piece;
  }
  if (out.empty()) return "/";
  auto endsWith = [&](std::string_view s) { return p.size() >= s.size() && p.substr(p.size() - s.size()) == s; };
  if (keepTrailing && (endsWith("/") || endsWith("/.") || endsWith("/.."))) out += '/';
  return out;
}
