#pragma once
// Data files (users.txt, alias.txt, links.txt, .acc): lists of lines read as UTF-8 when
// valid, else Windows-1252; a byte-order mark is honoured. Written back in the encoding
// they were read in (BOM kept); new files, and text Windows-1252 cannot hold, as UTF-8.
#include "util/strlist.h"
#include <string>

// Utf16LeBom / Utf16BeBom: UTF-16 files with their byte-order mark (as Windows Notepad
// saves "Unicode" text).
enum class TextEncoding { Utf8, Utf8Bom, Cp1252, Utf16LeBom, Utf16BeBom };

// Reads the lines of a data file; empty list when missing. enc (when given) receives
// the encoding found (Utf8 for a missing file).
TStrings loadDataFile(const std::string& path, TextEncoding* enc = nullptr);
// Writes the lines (CR LF) atomically: a temporary file in the same folder, flushed,
// then renamed into place. Throws std::system_error on failure (the old file stays).
void saveDataFile(const std::string& path, const TStrings& lines, TextEncoding enc = TextEncoding::Utf8);
