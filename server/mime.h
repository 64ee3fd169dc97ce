#pragma once
// MIME types by file extension: /etc/mime.types, read once, over a small built-in table.
#include <string>
#include <string_view>

// MIME type for a file name or path by its extension (ASCII case ignored);
// "application/octet-stream" when the extension is unknown or missing.
std::string mimeTypeFromFile(std::string_view fileName);

// Same lookup for a bare extension without dot ("png").
std::string mimeTypeFromExt(std::string_view ext);
