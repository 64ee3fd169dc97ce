// Root folder, virtual paths, access rights and the alias menu of the file service.
// Every request works below one root folder; the current folder moves only through
// navigate, which compares the lexically resolved target with the root exactly.
#include "cloud/commands.h"
#include "cloud/pagetext.h"

#include "util/datafile.h"
#include "util/encoding.h"
#include "util/folders.h"
#include "util/text.h"

#include <exception>
#include <sys/stat.h>
#include <vector>

// ---- small path helpers ----------------------------------------------------------------

std::string encName(std::string_view s) {
  std::string e = urlEncode(s, false);
  std::string out;
  out.reserve(e.size());
  for (char c : e) {
    if (c == '{')
      out += "%7B";
    else if (c == '}')
      out += "%7D";
    else
      out += c;
  }
  return out;
}

std::string jsName(std::string_view s) {
  std::string js;
  js.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '\\': js += "\\\\"; break;
      case '\'': js += "\\'"; break;
      case '\n': js += "\\n"; break;
      case '\r': js += "\\r"; break;
      default: js += c;
    }
  }
  return pageText(js);
}

std::string lastPiece(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t k = p.rfind('/');
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

void splitFolderRights(const std::string& value, std::string& folder, std::string& rights) {
  size_t k = value.rfind(';');
  if (k == std::string::npos) {
    folder = value;
    rights.clear();
  } else {
    folder = value.substr(0, k);
    rights = value.substr(k + 1);
  }
}

bool isFile(const std::string& p) {
  struct stat st{};
  return !p.empty() && p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& p) {
  struct stat st{};
  return !p.empty() && p.find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// An alias or root folder usable as a root: absolute and an existing folder.
bool usableRoot(const std::string& folder) { return !folder.empty() && folder[0] == '/' && isDir(folder); }

std::string aliasValue(TWebUnit& wu, const std::string& name) {
  auto al = wu.aliases();
  return al ? al->values(name) : std::string();
}

}  // namespace

// ---- root folder -------------------------------------------------------------------

std::string TWebUnit::setFilePath(TWebRes& wr, bool link) {
  std::string uid = wr.rSession("uid");
  wr.FilePath = lowerCase(uid) == "admin" ? FilePath : FilePath + uid + "/";
  std::string acc = uid == "@guest" ? "r" : "rwx";

  std::string folder, rights;
  if (!uid.empty()) {
    splitFolderRights(aliasValue(*this, uid + ":*"), folder, rights);
    if (usableRoot(folder)) {
      wr.FilePath = addSlash(folder);
      if (!rights.empty()) acc = rights;
    }
  }
  if (link || uid == "@guest") {
    std::string lp = wr.rSession("LinkPath");
    if (!lp.empty()) {
      splitFolderRights(lp, folder, rights);
      if (usableRoot(folder)) {
        wr.FilePath = addSlash(folder);
        if (!rights.empty()) acc = rights;
      }
    }
  }
  wr.wVar("acc", acc);
  return wr.FilePath;
}

// ---- navigation ----------------------------------------------------------------------

namespace {

// Session entries that navigation changes, restored when a navigation fails so that a
// refused or missing target leaves the current folder as it was.
struct NavState {
  std::string linkPath, alias, path2;
  static NavState of(TWebRes& wr) { return {wr.rSession("LinkPath"), wr.rSession("Alias"), wr.rSession("Path2")}; }
  void restore(TWebRes& wr) const {
    wr.wSession("LinkPath", linkPath);
    wr.wSession("Alias", alias);
    wr.wSession("Path2", path2);
  }
};

bool navigateSteps(TWebUnit& wu, TWebRes& wr, std::string target) {
  std::string uid = wr.rSession("uid");
  for (char& c : target)
    if (c == '\\') c = '/';

  size_t colon = target.find(':');
  if (colon == std::string::npos && !target.empty() && target[0] == '/') {
    target = "*:" + target;
    colon = 1;
  }
  if (colon != std::string::npos) {
    std::string alias = target.substr(0, colon);
    target = "/" + target.substr(colon + 1);
    if (alias != "@" && alias != "*") {
      std::string folder, rights;
      if (!uid.empty()) splitFolderRights(aliasValue(wu, uid + ":" + alias), folder, rights);
      // An alias this user does not have (or whose folder is missing) changes nothing,
      // and the rest of the target is not applied to some other root either.
      if (!usableRoot(folder)) return false;
      wr.wSession("LinkPath", folder + ";" + rights);
      wr.wSession("Alias", alias);
      wr.wSession("Path2", "");
    } else {
      if (uid != "@guest") wr.wSession("LinkPath", "");
      wr.wSession("Alias", "");
      wr.wSession("Path2", "");
    }
  }
  size_t lastSep = target.rfind('/');
  if (lastSep == std::string::npos) return true;  // a plain name names no folder

  std::string base = target[0] == '/' ? std::string() : wr.rSession("Path2");
  size_t i = 0;
  while (i < lastSep) {
    size_t j = target.find('/', i);
    if (j == std::string::npos || j > lastSep) j = lastSep;
    if (j > i) base += target.substr(i, j - i) + "/";
    i = j + 1;
  }

  std::string root = wu.setFilePath(wr, true);
  std::string nroot = normalizePath(root);
  if (nroot.back() != '/') nroot += '/';
  std::string full = normalizePath(nroot + base);
  if (full.back() != '/') full += '/';
  if (full.compare(0, nroot.size(), nroot) != 0) {
    wr.wLog("Err: dir " + logText(base));
    return false;
  }
  std::string rel = full.substr(nroot.size());
  // Hidden folders are not offered by the service: no way leads into one.
  if ((!rel.empty() && rel[0] == '.') || rel.find("/.") != std::string::npos) return false;
  if (!rel.empty() && !isDir(nroot + rel)) return false;
  wr.wSession("Path2", rel);
  return true;
}

}  // namespace

bool navigateTo(TWebUnit& wu, TWebRes& wr, std::string target) {
  if (target.find('\0') != std::string::npos) return false;
  NavState before = NavState::of(wr);
  if (navigateSteps(wu, wr, std::move(target))) return true;
  before.restore(wr);
  wu.setFilePath(wr, true);
  return false;
}

void TWebUnit::navigate(TWebRes& wr, std::string target) { navigateTo(*this, wr, std::move(target)); }

// ---- access rights -------------------------------------------------------------------

std::string TWebUnit::accRights(TWebRes& wr, const std::string& folder, const std::string& inherited) {
  std::string result = replStr(inherited, "dr", "r", false);
  if (folder.empty() || !isDir(folder)) return result;
  std::string accFile = addSlash(folder) + ".acc";
  if (!isFile(accFile)) return result;
  TStrings acc;
  try {
    acc = loadDataFile(accFile);
  } catch (const std::exception&) {
    return result;  // unreadable: the inherited rights stay
  }
  std::string uid = wr.rSession("uid");
  std::string v = acc.values("*");
  if (!v.empty()) result = v;
  if (!uid.empty() && uid != "*") {
    v = acc.values(uid);
    if (!v.empty()) result = v;
  }
  if (uid == "@guest") result = hasRight(result, "r") ? "rdr" : "-";
  return result;
}

// ---- alias menu ----------------------------------------------------------------------

TStrings TWebUnit::buildAliasMenu(TWebRes& wr) {
  TStrings list;
  std::string menu;
  std::string uid = wr.rSession("uid");
  auto al = aliases();
  if (!uid.empty() && al) {
    std::string prefix = uid + ":";
    for (size_t i = 0; i < al->count(); ++i) {
      if (!startsWith((*al)[i], prefix)) continue;
      std::string name = al->names(i).substr(std::min(prefix.size(), al->names(i).size()));
      if (name.empty() || name == "*") continue;
      list.add("*" + name);
      menu += "<li><a href=\"/?cmd=lnk&fn=" + encName(name) + "\">" + pageText(name) + "</a></li>\r\n";
    }
  }
  wr.wVar("submenu", menu);
  return list;
}
