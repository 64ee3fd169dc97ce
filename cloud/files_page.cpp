// The folder page of the file service: preparation (navigation, item name, rights), the
// command, then the page with the folder tools, the path bar and one row per alias,
// sub-folder and file, each with the icons its rights allow.
#include "cloud/commands.h"
#include "cloud/pagetext.h"

#include "util/datetime.h"
#include "util/encoding.h"
#include "util/fileops.h"
#include "util/folders.h"
#include "util/text.h"

#include <filesystem>
#include <unordered_set>
#include <sys/stat.h>

namespace {

// Each icon text ends with the closing </a>, so the caller writes the opening <a href=...> first;
// the trailing space or &nbsp; separates it from the next icon.
const char kCopyIcon[] = "<img src=\"/copy.png\" title=\"Copy\" alt=\"Copy\" border=\"0\"></a> ";
const char kLinkIcon[] = "<img src=\"/link.png\" title=\"Link\" alt=\"Link\" border=\"0\"></a>";
const char kUnlinkIcon[] = "<img src=\"/link_del.png\" title=\"Unlink\" alt=\"Unlink\" border=\"0\"></a>";
const char kRenIcon[] = "<img src=\"/modify.png\" title=\"Rename\" alt=\"Rename\" border=\"0\"></a>&nbsp;";
const char kDelIcon[] = "<img src=\"/del.png\" title=\"Delete\" alt=\"Delete\" border=\"0\"></a>";

// The rename link names the entry only inside the script call ren('...'), so the name goes through
// jsName; the href carries no fn.
std::string renIcon(const std::string& name) {
  return "<a onclick=\"return ren('" + jsName(name) + "');\" href=\"?cmd=ren\">" + kRenIcon;
}

// Paths of the link table, looked up once per row (compared exactly).
using LinkedPaths = std::unordered_set<std::string>;
// Collects the values (the real paths) of the link table into a set, so each row checks "linked"
// by one lookup instead of scanning the table; duplicate paths collapse into one entry.
LinkedPaths linkedPaths(const TStrings& links) {
  LinkedPaths s;
  for (size_t i = 0; i < links.count(); ++i) s.insert(links.valueFromIndex(i));
  return s;
}
bool linkedPath(const LinkedPaths& links, const std::string& path) { return links.count(path) > 0; }

// Counts the parameter lines of one name (a repeated "cmd" is refused).
int paramCount(const TWebRes& wr, const std::string& name) {
  // Names are trimmed and compared without case, so "cmd=del&CMD=ren" counts 2.
  int n = 0;
  for (size_t i = 0; i < wr.params.count(); ++i)
    if (sameText(trim(wr.params.names(i)), name)) ++n;
  return n;
}

bool knownCommand(const std::string& c) {
  // Compared exactly, so "Del" is unknown and only shows the folder.
  static const char* const cmds[] = {"home", "lnk",  "dir",  "refs",   "up",   "creadir", "ren", "show",
                                     "get",  "del",  "link", "unlink", "copy", "ins",     "insx"};
  for (const char* k : cmds)
    if (c == k) return true;
  return false;
}

// The commands refused for a cross-site request; "copy" is among them because it writes the
// session's clip.
bool stateChanging(const std::string& c) {
  return c == "up" || c == "creadir" || c == "ren" || c == "del" || c == "link" || c == "unlink" || c == "copy" ||
         c == "ins" || c == "insx";
}

// The current folder's path with ".", ".." or an absolute start is no folder of the root.
bool plainRelPath(const std::string& p) {
  // An empty path is the root itself; any other must end with "/" ("a/b/" passes; "a/b", "/a/" and
  // "a//b/" fail).
  if (p.empty()) return true;
  if (p[0] == '/' || p.back() != '/' || p.find('\0') != std::string::npos) return false;
  size_t i = 0;
  // Because p ends with "/", find always returns a position here, so j is never npos.
  while (i < p.size()) {
    size_t j = p.find('/', i);
    std::string piece = p.substr(i, j - i);
    if (piece.empty() || piece == "." || piece == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string folderRows(TWebUnit& wu, TWebRes& wr, const FilesRun& run, const TStrings& aliasList,
                       const LinkedPaths& links) {
  // At the root with no alias the alias list is shown; at an alias's root a "*" entry leads back;
  // ".." is inserted after the sort so it stays first.
  TStrings list;
  std::string alias = wr.rSession("Alias");
  if (run.path2.empty() && alias.empty() && !aliasList.empty()) list = aliasList;
  if (run.path2.empty() && !alias.empty()) list.insert(0, "*");
  if (hasRight(run.rights, "r")) findDirs(list, run.root + run.path2);
  list.sort();
  if (!run.path2.empty()) list.insert(0, "..");

  std::string out;
  for (const std::string& e0 : list) {
    std::string e = e0;
    while (e.size() > 1 && e.back() == '/') e.pop_back();
    std::string name = lastPiece(e);
    std::string kind, r, u;
    // Entries holding "*" are alias entries of kind "lnk"; a lone "*" keeps its star, other names
    // lose theirs.
    if (name.find('*') == std::string::npos) {
      kind = "dir";
      // The ".." row takes the current folder's rights with "dr" replaced by "r"; other folders
      // get accRights starting from the current rights, and a folder without "r" is left out.
      r = name == ".." ? replStr(run.rights, "dr", "r", false) : wu.accRights(wr, e, run.rights);
      if (!hasRight(r, "r")) continue;
      // The virtual path, e.g. lnk "docs:a/" and name "b" give "docs:a/b", which Files navigates
      // to with "/" appended.
      u = run.lnk + name;
    } else {
      kind = "lnk";
      if (name != "*") name = delStr(name, "*");
      u = name;
    }
    std::string href = "?cmd=" + kind + "&fn=" + encName(u);
    out += "<tr><td><a href=\"" + href + "\">";
    if (name == "..") {
      out += "<img src=\"/dirup.png\" title=\"Back\" alt=\"Back\" border=\"0\"></a>&nbsp;";
    } else if (kind == "lnk") {
      out += "<img src=\"/dirlnk.png\" title=\"Open\" alt=\"Open\" border=\"0\"></a>&nbsp;";
    } else {
      out += "<img src=\"/dir.png\" title=\"Open\" alt=\"Open\" border=\"0\"></a>&nbsp;";
      // The link table holds real paths, so the check uses e, not the virtual path u; the icon
      // rules mirror the gating in runCommand.
      bool linked = linkedPath(links, e);
      bool prot = hasRight(r, "dr");
      std::string eu = encName(u);
      if (hasRight(r, "r")) out += "<a href=\"?cmd=copy&fn=" + eu + "\">" + kCopyIcon;
      if ((hasRight(r, "w") && !prot) || linked) out += "<a href=\"?cmd=link&fn=" + eu + "\">" + kLinkIcon + " ";
      if (hasRight(r, "w") && !prot && linked) out += "<a href=\"?cmd=unlink&fn=" + eu + "\">" + kUnlinkIcon + "&nbsp;";
      if (hasRight(r, "x") && !prot) {
        out += renIcon(name);
        out += "<a onclick=\"return confirm('Delete Directory: " + jsName(name) + "?');\" href=\"?cmd=del&fn=" + eu +
               "\">" + kDelIcon;
      }
    }
    // The Date column shows the kind (<dir> or <lnk>); the Size column stays blank for folders.
    out += "</td><td><a href=\"" + href + "\">" + pageText(name) + "</a></td><td align=right>&lt;" + kind +
           "&gt;</td><td align=right> </td></tr>";
  }
  return out;
}

// Appends the pieces without building temporaries (a page may hold thousands of rows).
template <class... T>
void app(std::string& out, const T&... parts) {
  (out.append(parts), ...);
}

std::string fileRows(const FilesRun& run, const LinkedPaths& links) {
  // Without "r" on the current folder no file is listed.
  if (!hasRight(run.rights, "r")) return "";
  std::string folder = run.root + run.path2;
  TStrings list;
  findFiles(list, folder + "*.*");
  // The access file is hidden; under the "a" right it is listed like any file.
  if (hasRight(run.rights, "a") && isFile(folder + ".acc") && list.indexOf(folder + ".acc") < 0)
    list.add(folder + ".acc");
  list.sort();

  std::string out;
  // Reserves about one row's worth of text per file, so the page string is not regrown row by row.
  out.reserve(list.count() * 1400);
  const std::string& rights = run.rights;
  // Files carry no rights of their own here: every row uses the current folder's rights.
  const bool r = hasRight(rights, "r"), w = hasRight(rights, "w"), x = hasRight(rights, "x");
  for (const std::string& f : list) {
    std::string name = lastPiece(f);
    if (name.empty()) continue;
    // Skips the access file when findFiles listed it but the user lacks "a".
    if (name == ".acc" && !hasRight(rights, "a")) continue;
    struct stat st{};
    // stat follows symbolic links; entries that fail or are not regular files are skipped.
    if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string eu = encName(run.lnk + name), shown = pageText(name);
    size_t dot = name.rfind('.');
    // The extension after the last dot, lowercased: "photo.JPG" gives "jpg" and a thumbnail;
    // "README" gives "".
    const std::string ext = dot == std::string::npos ? "" : asciiLower(name.substr(dot + 1));
    const bool linked = linkedPath(links, f);

    app(out, "<tr><td><a target=\"_blank\" href=\"?cmd=show&fn=", eu,
        "\"><img src=\"/show.png\" title=\"Show\" alt=\"Show\" border=\"0\"></a>&nbsp;<a href=\"?cmd=get&fn=", eu,
        "\"><img src=\"/down.png\" title=\"Download\" alt=\"Download\" border=\"0\"></a>&nbsp;");
    if (r) app(out, "<a href=\"?cmd=copy&fn=", eu, "\">", kCopyIcon);
    // Same rule as for folders, without the protected-folder check.
    if (w || linked) app(out, "<a href=\"?cmd=link&fn=", eu, "\">", kLinkIcon, "&nbsp;");
    if (w && linked) app(out, "<a href=\"?cmd=unlink&fn=", eu, "\">", kUnlinkIcon, " ");
    if (x) {
      const std::string js = jsName(name);
      app(out, "<a onclick=\"return ren('", js, "');\" href=\"?cmd=ren\">", kRenIcon,
          "<a onclick=\"return confirm('Delete File: ", js, "?');\" href=\"?cmd=del&fn=", eu, "\">", kDelIcon);
    }
    app(out, "</td><td><a target=\"_blank\" href=\"?cmd=show&fn=", eu, "\">");
    if (ext == "gif" || ext == "png" || ext == "bmp" || ext == "jpg")
      app(out, "<img src=\"/tn/", encName(name), "\" alt=\"", shown, "\" border=\"0\"> ");
    app(out, shown, "</a></td><td align=right>", fmtDateTimeLocale(unixToDT(st.st_mtime)), "</td><td align=right>",
        fmtThousands(static_cast<long long>(st.st_size)), "</td></tr>");
  }
  return out;
}

}  // namespace

// For "docs:a/b/" the bar is "*" (to "*:"), "docs" (to "docs:"), "a" (to "docs:a/") and "b" (to
// "docs:a/b/").
std::string buildPathBar(const std::string& lnk) {
  if (lnk.empty()) return "";
  std::string out = "<a href=\"?cmd=dir&fn=*:\">*</a>";
  std::string rest = lnk, acc;
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    std::string a = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    acc = a + ":";
    out += "/<a href=\"?cmd=dir&fn=" + encName(acc) + "\">" + pageText(a) + "</a>/";
  }
  while (!rest.empty()) {
    size_t k = rest.find('/');
    std::string p = k == std::string::npos ? rest : rest.substr(0, k);
    rest = k == std::string::npos ? std::string() : rest.substr(k + 1);
    acc += p + "/";
    out += "<a href=\"?cmd=dir&fn=" + encName(acc) + "\">" + pageText(p) + "</a>/";
  }
  return out;
}

void TWebUnit::Files(TWebRes& wr) {
  FilesRun run;
  // The default before the access variable and the access files narrow it.
  run.rights = "rwx";
  LoadAlias();
  LoadLink();
  run.uid = wr.rSession("uid");
  setFilePath(wr, false);

  std::string cmd = wr.rParam("cmd");
  std::string fnParam = wr.rParam("fn");
  // An unknown or repeated command only shows the folder.
  if (!cmd.empty() && (!knownCommand(cmd) || paramCount(wr, "cmd") > 1)) cmd.clear();
  // A page of another site cannot make a logged-in browser change anything.
  if (stateChanging(cmd) && crossSiteRequest(wr)) {
    wr.wLog("Err: cross-site " + cmd);
    cmd.clear();
  }
  // A NUL in fn drops the name; only "home" still runs, as it needs none.
  if (fnParam.find('\0') != std::string::npos) {
    fnParam.clear();
    if (cmd != "home") cmd.clear();
  }

  // The navigation commands act here and leave no command for runCommand; "refs" just redraws.
  if (cmd == "home") {
    navigate(wr, "@:");
    cmd.clear();
  } else if (cmd == "lnk") {
    navigate(wr, fnParam + ":");
    cmd.clear();
  } else if (cmd == "dir") {
    navigate(wr, fnParam + "/");
    cmd.clear();
  } else if (cmd == "refs") {
    cmd.clear();
  }
  // A name holding ":", "/" or "\" is a virtual path; its folder becomes current before the item
  // is looked up.
  if (!cmd.empty() && fnParam.find_first_of(":/\\") != std::string::npos) {
    // The item is named by a virtual path: go to the folder that holds it. When that
    // folder cannot be reached, the item would be looked for in the wrong folder.
    if (!navigateTo(*this, wr, fnParam)) cmd.clear();
  }
  if (cmd.empty()) wr.wParam("cmd", "");

  // Backslashes become "/", then only the last piece stays: "docs:a\b.txt" gives "b.txt"; "." and
  // ".." give "", so the item never names the current or parent folder.
  std::string fn = fnParam;
  for (char& c : fn)
    if (c == '\\') c = '/';
  size_t cut = fn.find_last_of("/:");
  if (cut != std::string::npos) fn = fn.substr(cut + 1);
  if (fn == "." || fn == "..") fn.clear();
  wr.wParam("fn", fn);
  run.fn = fn;

  run.root = setFilePath(wr, true);
  run.rights = wr.rVar("acc", "rwx");
  // A missing root is created; a failure is ignored through ec.
  if (!isDir(run.root)) {
    std::error_code ec;
    std::filesystem::create_directories(run.root, ec);
  }
  run.path2 = wr.rSession("Path2");
  // A session path that is not plain or no longer exists falls back to the root.
  if (!plainRelPath(run.path2) || !isDir(run.root + run.path2)) run.path2.clear();

  std::string alias = wr.rSession("Alias");
  // "/" without an alias, "alias:" with one, then path2; the log line appears only when the folder
  // changed.
  run.lnk = alias.empty() ? "/" : alias + ":";
  run.lnk += run.path2;
  if (wr.rSession("lnk") != run.lnk) wr.wLog("dir: " + logText(run.lnk));
  wr.wSession("lnk", run.lnk);
  wr.wVar("lnk", pageText(run.lnk));

  TStrings aliasList = buildAliasMenu(wr);

  // Rights are narrowed step by step: root, then root+"a/", then root+"a/b/" for path2 "a/b/",
  // each step starting from the previous result.
  run.rights = accRights(wr, run.root, run.rights);
  {
    std::string folder = run.root;
    size_t i = 0;
    while (i < run.path2.size()) {
      size_t j = run.path2.find('/', i);
      folder += run.path2.substr(i, j - i + 1);
      run.rights = accRights(wr, folder, run.rights);
      i = j + 1;
    }
  }

  run.cmd = cmd;
  // With an empty fn the item is the current folder, which paste and upload use.
  run.item = run.root + run.path2 + run.fn;
  if (runCommand(*this, wr, run)) return;

  // The page.
  if (hasRight(run.rights, "w")) {
    if (run.cmd == "up") {
      // Access files are uploaded only by users who may see them.
      if (wr.UpFiles && !hasRight(run.rights, "a")) {
        // Walks backwards so del(i) never shifts an entry not yet visited; e.g. "0;12;C:\x\.acc"
        // yields ".acc" and is dropped.
        for (size_t i = wr.UpFiles->count(); i-- > 0;) {
          std::string v = wr.UpFiles->valueFromIndex(i);  // start;length;filename
          size_t k = v.find(';');
          k = k == std::string::npos ? k : v.find(';', k + 1);
          std::string name = k == std::string::npos ? std::string() : v.substr(k + 1);
          size_t sep = name.find_last_of("/\\:");
          if (sep != std::string::npos) name = name.substr(sep + 1);
          if (name == ".acc") wr.UpFiles->del(i);
        }
      }
      wr.SaveUploads("/" + run.path2);
    }
    wr.wVarContent("content", "upload.htm", true);
  }

  std::string page;
  if (!run.lnk.empty() && run.lnk != "/") page += "<h4>" + buildPathBar(run.lnk) + "</h4>";
  wr.wVar("H1", "Files");
  std::string elnk = encName(run.lnk);
  page +=
      "<div class=\"table-responsive\"><table class=\"list table table-striped\"><tr><th><a href=\"?cmd=refs&fn=" +
      elnk + "\"><img src=\"/refresh.png\" title=\"Refresh\" alt=\"Refresh\" border=\"0\"></a>";

  std::string clip = wr.rSession("clip");
  // A clip whose item is gone is forgotten, clearing both clip and clipx.
  if (!clip.empty() && !itemExists(clip)) {
    wr.wSession("clip", "");
    wr.wSession("clipx", "");
    clip.clear();
  }
  if (!clip.empty() && hasRight(run.rights, "w")) {
    std::string kind = isDir(clip) ? "dir" : "file";
    std::string what = kind + " (" + pageText(lastPiece(clip)) + ")";
    page += " <a href=\"?cmd=ins&fn=" + elnk + "\"><img src=\"/clipboard.png\" title=\"Insert " + what +
            "\" alt=\"Insert " + what + "\" border=\"0\"></a>";
    // "Insert and remove" appears only when clipx equals clip, which the copy command sets for
    // items with "x" that are not protected folders.
    if (clip == wr.rSession("clipx"))
      page += " <a href=\"?cmd=insx&fn=" + elnk + "\"><img src=\"/clipboardx.png\" title=\"Insert and remove " + what +
              "\" alt=\"Insert and remove " + what + "\" border=\"0\"></a>";
  }
  page += "</th><th>Name</th><th class=\"right\" align=right>Date</th><th class=\"right\" align=right>Size</th></tr>";

  // The rows use one snapshot of the link table; on an exception the response is still sent before
  // the exception goes on.
  try {
    LinkedPaths links = linkedPaths(*linksSnapshot());
    page += folderRows(*this, wr, run, aliasList, links);
    page += fileRows(run, links);
  } catch (...) {
    wr.SendContent();
    throw;
  }
  page += "</table></div>";
  wr.wVar("content", page, true);
  wr.SendContent();
}
