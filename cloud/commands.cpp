// File manager commands of the folder page: the parameter check, the gating by rights,
// and the commands themselves (create, rename, show, download, delete, link, unlink,
// copy, paste). A refused command leaves no message and no log line; the folder page
// follows.
#include "cloud/commands.h"
#include "cloud/pagetext.h"

#include "util/encoding.h"
#include "util/fileops.h"
#include "util/folders.h"
#include "util/text.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool hasControlChar(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// A name this service may create: no separator, no ":", no "..", not hidden, no
// control characters (a line break would split a line of the link table or log).
bool acceptableNewName(std::string_view n) {
  return !n.empty() && n.find('\\') == std::string_view::npos && n.find('/') == std::string_view::npos &&
         n.find(':') == std::string_view::npos && n.find("..") == std::string_view::npos && n[0] != '.' &&
         !hasControlChar(n);
}

// Host part (with port) of an Origin value "scheme://host[:port]"; empty when malformed.
std::string originHost(std::string_view origin) {
  size_t k = origin.find("://");
  if (k == std::string_view::npos) return "";
  std::string_view h = origin.substr(k + 3);
  size_t slash = h.find('/');
  if (slash != std::string_view::npos) h = h.substr(0, slash);
  return std::string(h);
}

// The target name of a paste: "a.txt" -> "a(1).txt"; "photos" -> "photos (1)".
std::string numberedFile(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "(" + std::to_string(n) + ")";
  return name.substr(0, dot) + "(" + std::to_string(n) + ")" + name.substr(dot);
}

bool nameTaken(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// Renames without replacing an existing entry (the check and the rename are one step).
bool renameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// True when folder dest lies in folder src or is src itself (lexically and after
// resolving symbolic links).
bool inside(const std::string& dest, const std::string& src) {
  auto within = [](std::string d, std::string s) {
    if (d.empty() || s.empty()) return false;
    if (d.back() != '/') d += '/';
    if (s.back() != '/') s += '/';
    return d.compare(0, s.size(), s) == 0;
  };
  if (within(normalizePath(dest), normalizePath(src))) return true;
  char* rd = ::realpath(dest.c_str(), nullptr);
  char* rs = ::realpath(src.c_str(), nullptr);
  bool r = rd && rs && within(rd, rs);
  ::free(rd);
  ::free(rs);
  return r;
}

bool deleteItem(const std::string& item) {
  struct stat st{};
  if (::lstat(item.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(item.c_str()) == 0;
  return deleteFiles(item);
}

void pasteClip(TWebUnit& wu, TWebRes& wr, FilesRun& run) {
  std::string clip = wr.rSession("clip");
  if (clip != wr.rSession("clipx")) run.cmd = "ins";
  bool move = run.cmd == "insx";
  std::string folder = addSlash(run.item);
  if (clip.empty() || !isDir(folder)) return;
  std::string name = lastPiece(clip);
  if (name.empty()) return;
  // A symbolic link placed by the operator is copied as what it points to: a copied link
  // (a relative one above all) could point elsewhere from its new place.
  std::string src = clip;
  struct stat lst{};
  if (::lstat(clip.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* rp = ::realpath(clip.c_str(), nullptr);
    if (!rp) return;
    src = rp;
    ::free(rp);
  }

  if (isFile(clip)) {
    std::string target = folder + name;
    for (int n = 1; nameTaken(target); ++n) target = folder + numberedFile(name, n);
    std::string tname = lastPiece(target);
    if (!copyFiles(src, target)) {
      wr.wLog("Err: ins " + logText(tname));
      return;
    }
    wr.Msg += "Insert: " + pageText(tname);
    wr.wLog("ins: " + logText(tname));
    if (move && ::unlink(clip.c_str()) != 0) wr.wLog("Err: del " + logText(name));
  } else if (isDir(clip)) {
    // A folder pasted into itself or below itself would copy without end.
    if (inside(folder, clip) || inside(folder, src)) {
      wr.wLog("Err: ins dir " + logText(name));
      return;
    }
    std::string target = folder + name;
    for (int n = 1; nameTaken(target); ++n) target = folder + name + " (" + std::to_string(n) + ")";
    std::string tname = lastPiece(target);
    if (!copyFiles(src, target)) {
      wr.wLog("Err: ins dir " + logText(tname));
      return;
    }
    wr.Msg += "Insert dir: " + pageText(tname);
    wr.wLog("ins dir: " + logText(tname));
    if (move && !deleteFiles(clip)) wr.wLog("Err: del " + logText(name));
  }
}

}  // namespace

bool crossSiteRequest(const TWebRes& wr) {
  if (sameText(trim(wr.Req.header("Sec-Fetch-Site")), "cross-site")) return true;
  std::string origin = trim(wr.Req.header("Origin"));
  if (origin.empty()) return false;
  if (origin == "null") return true;
  std::string host = trim(wr.Req.header("Host"));
  if (host.empty()) host = wr.Req.host;
  std::string oh = originHost(origin);
  return oh.empty() || !sameText(oh, host);
}

bool runCommand(TWebUnit& wu, TWebRes& wr, FilesRun& run) {
  std::string& cmd = run.cmd;
  const std::string& fn = run.fn;
  auto refuse = [&]() {
    cmd.clear();
    wr.wParam("cmd", "");
  };
  if (cmd.empty()) return false;

  // Parameter check of the new name.
  std::string nn = wr.rParam("nn");
  if (!nn.empty() && !acceptableNewName(nn)) {
    wr.wParam("nn", "");
    nn.clear();
    refuse();
    return false;
  }

  std::string itemRights = wu.accRights(wr, run.item, run.rights);
  bool itemIsDir = !fn.empty() && isDir(run.item);
  bool protectedDir = itemIsDir && hasRight(itemRights, "dr");
  std::string clip = wr.rSession("clip");
  bool isPaste = cmd == "ins" || cmd == "insx";

  // Gating.
  bool linked = false;
  if (cmd == "link" && !fn.empty()) linked = !wu.Link(run.item, "n").empty();
  if ((cmd == "creadir" || cmd == "unlink" || isPaste) && !hasRight(itemRights, "w")) return refuse(), false;
  if (cmd == "up" && !hasRight(run.rights, "w")) return refuse(), false;
  if ((cmd == "del" || cmd == "ren") && !hasRight(itemRights, "x")) return refuse(), false;
  if ((cmd == "show" || cmd == "get" || cmd == "copy") && !hasRight(itemRights, "r")) return refuse(), false;
  if (cmd == "link" && !hasRight(itemRights, "w") && !linked) return refuse(), false;
  if (protectedDir && (cmd == "ren" || cmd == "unlink" || cmd == "del")) return refuse(), false;
  if (protectedDir && cmd == "link" && !linked) return refuse(), false;
  if (fn.empty() && (cmd == "creadir" || cmd == "ren" || cmd == "del" || cmd == "link" || cmd == "unlink" ||
                     cmd == "copy" || cmd == "show" || cmd == "get"))
    return refuse(), false;
  if (!hasRight(run.rights, "a") && (fn == ".acc" || (isPaste && lastPiece(clip) == ".acc"))) return refuse(), false;
  // Other hidden entries are neither listed nor reachable.
  if (!fn.empty() && fn[0] == '.' && fn != ".acc") return refuse(), false;
  // Names the service never creates, and a rename needs its new name.
  if (cmd == "creadir" && !acceptableNewName(fn)) return refuse(), false;
  if (cmd == "ren" && nn.empty()) return refuse(), false;

  const std::string& item = run.item;
  if (cmd == "creadir") {
    // The current folder exists, so one level is all there is to create.
    if (!isDir(item)) ::mkdir(item.c_str(), 0755);
    if (isDir(item)) wr.Msg += "[created]: " + pageText(fn);
    wr.wLog("crea dir: " + logText(fn));
  } else if (cmd == "ren") {
    std::string target = run.root + run.path2 + nn;
    if (itemExists(item) && renameNoReplace(item, target)) {
      wr.Msg += "[renamed]: " + pageText(nn);
      wr.wLog("ren: " + logText(fn) + ", " + logText(nn));
      wu.Link(item, "d");
    } else {
      wr.wLog("Err: ren " + logText(fn));
    }
  } else if (cmd == "show") {
    if (isFile(item) && wr.sendFile(item, true)) {
      if (wr.rSession("LastShow") != fn) {
        wr.wLog("show: " + logText(fn));
        wr.wSession("LastShow", fn);
      }
    } else {
      if (!isFile(item)) wr.notFound();
      wr.wLog("Err: show " + logText(fn));
    }
    return true;
  } else if (cmd == "get") {
    wr.Res.contentType = "application/octetstream";
    if (isFile(item) && wr.sendFile(item, true)) {
      wr.wLog("get: " + logText(fn));
    } else {
      if (!isFile(item)) wr.notFound();
      wr.wLog("Err: get " + logText(fn));
    }
    return true;
  } else if (cmd == "del") {
    if (itemExists(item) && deleteItem(item)) {
      wr.Msg += "[deleted]: " + pageText(fn);
      wr.wLog("del: " + logText(fn));
      wu.Link(item, "d");
    } else {
      wr.wLog("Err: del " + logText(fn));
    }
  } else if (cmd == "link") {
    if (itemExists(item)) {
      std::string id = wu.Link(item, "w");
      if (!id.empty()) {
        std::string host = wr.Req.header("Host");
        if (host.empty()) host = wr.Req.host;
        std::string url = std::string(wr.SSL ? "https" : "http") + "://" + host + "?linkid=" + id;
        std::string u = pageText(url);
        wr.wLog("link: " + logText(fn));
        if (isFile(item))
          wr.Msg += "<a href=\"" + u + "\" target=\"_blank\">" + u + "</a>\r\n";
        else
          wr.Msg += "<a href=\"" + u + "\">" + u + "</a>\r\n";
      }
    }
  } else if (cmd == "copy") {
    if (itemExists(item)) {
      wr.wSession("clip", item);
      bool movable = hasRight(itemRights, "x") && !protectedDir;
      wr.wSession("clipx", movable ? item : std::string());
      wr.Msg += "copy: " + pageText(fn);
      wr.wLog("cpy: " + logText(fn));
    }
  } else if (isPaste) {
    pasteClip(wu, wr, run);
  } else if (cmd == "unlink") {
    std::string id = wu.Link(item, "d");
    if (!id.empty()) {
      wr.Msg += "Link [deleted]: (" + pageText(fn) + ")";
      wr.wLog("unlink: " + logText(fn));
    }
  }
  return false;
}
