#pragma once
// Internal helpers of the folder page, its commands, the path rules and the link table.
#include "cloud/webunit.h"
#include "util/lexpath.h"

#include <string>
#include <string_view>

// Rights are letter texts; a right is present when its letters occur anywhere in it
// ("dr" marks a protected folder, "rdr" contains "r" and "dr").
inline bool hasRight(std::string_view rights, std::string_view r) { return rights.find(r) != std::string_view::npos; }

// A name inside a link: urlEncode without "+" for blanks; "{" and "}" (which urlEncode
// leaves alone) are encoded too, so a name can never form a page placeholder.
std::string encName(std::string_view s);
// A name inside a single-quoted script string that sits in an HTML attribute:
// backslash, quote and line breaks escaped for the script, then HTML-escaped with "{"
// and "[" as character references.
std::string jsName(std::string_view s);

// Text after the last "/" of a path (a trailing "/" ignored).
std::string lastPiece(std::string_view p);
// Splits "folder;rights" at the last ";" (rights never hold ";", a folder may).
void splitFolderRights(const std::string& value, std::string& folder, std::string& rights);

// An existing regular file or folder (symbolic links followed); other entries (sockets,
// devices, pipes) count as absent.
bool isFile(const std::string& p);
bool isDir(const std::string& p);
inline bool itemExists(const std::string& p) { return isFile(p) || isDir(p); }

// The path bar of a virtual path: "*" then one link per piece.
std::string buildPathBar(const std::string& lnk);

// Moves the session's current folder like TWebUnit::navigate; true when the folder the
// target names is now current (false: an unknown alias, a folder outside the root or a
// missing folder; the current folder is then unchanged).
bool navigateTo(TWebUnit& wu, TWebRes& wr, std::string target);

// True when the browser marks the request as coming from another site.
bool crossSiteRequest(const TWebRes& wr);

// One run of the folder page between its preparation and the page.
struct FilesRun {
  std::string uid;
  std::string root;    // ends with "/"
  std::string path2;   // "" or "a/b/"
  std::string lnk;     // virtual path of the current folder
  std::string rights;  // the current folder's rights
  std::string cmd;
  std::string fn;      // last piece of the parameter "fn"
  std::string item;    // root + path2 + fn
};

// Checks, gates and runs the command of the run. True when the command answered the
// request itself (show, get); the folder page follows otherwise.
bool runCommand(TWebUnit& wu, TWebRes& wr, FilesRun& run);

// Length limits of request values taken as names and link ids.
constexpr size_t kMaxLinkId = 22;
