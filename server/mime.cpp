// MIME table: the system's /etc/mime.types (package media-types) when present, and a
// built-in table for the common web types underneath, so a minimal system still sends
// the right types for pages, styles, scripts and pictures.
#include "server/mime.h"

#include "util/encoding.h"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace {

const char* const kFallback[][2] = {
    {"htm", "text/html"},        {"html", "text/html"},         {"css", "text/css"},
    {"js", "text/javascript"},   {"mjs", "text/javascript"},    {"json", "application/json"},
    {"xml", "application/xml"},  {"txt", "text/plain"},         {"csv", "text/csv"},
    {"png", "image/png"},        {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},        {"bmp", "image/bmp"},          {"ico", "image/vnd.microsoft.icon"},
    {"svg", "image/svg+xml"},    {"webp", "image/webp"},        {"pdf", "application/pdf"},
    {"zip", "application/zip"},  {"gz", "application/gzip"},    {"tar", "application/x-tar"},
    {"mp4", "video/mp4"},        {"webm", "video/webm"},        {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},        {"wav", "audio/wav"},          {"woff", "font/woff"},
    {"woff2", "font/woff2"},     {"ttf", "font/ttf"},           {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
};

using Table = std::unordered_map<std::string, std::string>;

// Lines of mime.types: "type ext ext ..."; "#" starts a comment.
void readMimeTypes(const char* path, Table& t) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    while (words >> ext) t[asciiLower(ext)] = type;
  }
}

const Table& table() {
  static const Table t = [] {
    Table m;
    readMimeTypes("/etc/mime.types", m);
    // The built-in entries fill gaps only; the system's table wins where it has an entry.
    for (const auto& e : kFallback) m.emplace(e[0], e[1]);
    return m;
  }();
  return t;
}

}  // namespace

std::string mimeTypeFromExt(std::string_view ext) {
  if (ext.empty()) return "application/octet-stream";
  const Table& t = table();
  auto it = t.find(asciiLower(ext));
  return it == t.end() ? "application/octet-stream" : it->second;
}

std::string mimeTypeFromFile(std::string_view fileName) {
  auto slash = fileName.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  return mimeTypeFromExt(name.substr(dot + 1));
}
