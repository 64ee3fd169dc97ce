// handleRequest: the request handler of the file service. Chooses between thumbnail,
// static file, ban answer, help, shared link, login, logout, information page and the
// folder pages, and fills the page variables common to all pages.
#include "cloud/pagetext.h"
#include "cloud/webunit.h"

#include "util/encoding.h"
#include "util/text.h"

#include <mutex>

namespace {

// Host part of the request's Host header ("pc1:8080" gives "pc1", "[::1]:8080" "[::1]").
std::string requestHost(const TWebRes& wr) {
  std::string h = wr.Req.host.empty() ? wr.Req.header("Host") : wr.Req.host;
  if (!h.empty() && h[0] == '[') {
    auto e = h.find(']');
    return e == std::string::npos ? h : h.substr(0, e + 1);
  }
  return getItem(h, ":", 1);
}

// True when a relative request path has a ".." piece ("/" or "\" separated).
bool climbs(const std::string& rel) {
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rel[i] == '/' || rel[i] == '\\') {
      if (rel.compare(start, i - start, "..") == 0 && i - start == 2) return true;
      start = i + 1;
    }
  }
  return false;
}

bool isThumbExt(const std::string& ext) {
  std::string e = asciiLower(ext);
  return e == "gif" || e == "jpg" || e == "png" || e == "bmp";
}

}  // namespace

std::string handleRequest(TWebRes& wr) {
  TWebUnit& wu = *WebUnit;
  TWebSrv& ws = wr.Ws ? *wr.Ws : *WebSrv;

  // 1. The logged-in user of the session.
  std::string uid = wr.rSession("uid");

  // 2. Thumbnails of the user's pictures.
  if (!uid.empty() && startsWith(wr.Doc, "/tn/") && isThumbExt(wr.ext)) {
    std::string rel = wr.rSession("Path2") + wr.Doc.substr(4);
    std::string root = wu.setFilePath(wr, true);
    // rel is resolved below the root and must stay inside it.
    if (!climbs(wr.Doc.substr(4)) && wr.chkPath(rel, root) &&
        wr.sendPic(wr.getFileName(rel, root), 100, 100, true, 0))
      return "";
    wr.notFound();
    return "";
  }

  // 3. Static files: page folder, built-in entry, not-found page.
  if (!wr.ext.empty()) {
    wr.sendFileRes();
    return "";
  }

  // 4. A banned address gets the bare ban text.
  if (!ws.chkIp(wr, "c")) {
    wr.Content = "Temporarily banned for too many failed login attempts";
    wr.SendContent();
    return "";
  }

  // 5. Variables common to all pages.
  wr.wVarContent("menu", "menu.htm");
  if (!UploadExt.empty()) wr.wVar("UploadExt", "(" + pageText(UploadExt) + ")<br>");
  wr.wVar("layout", "");
  if (SslPort > 0 && !wr.SSL)
    wr.wVar("layout", "Layout: <a href=\"https://" + pageText(requestHost(wr)) + ":" + intStr(SslPort) +
                          "\">Secure</a>, ");
  if (wr.SSL) {
    wr.wVar("H1Title", "<img src=\"lock.png\" alt=\"Secure\" border=\"0\"> " + wr.rVar("H1Title"));
    wr.wVar("layout", "Layout: <a href=\"http://" + pageText(requestHost(wr)) + ":" + intStr(HttpPort) +
                          "\">Normal</a>, ");
    wr.wVar("webinfo", "");
  }

  // 6. Help, for visitors and users alike.
  if (wr.Doc == "/help/") {
    if (!uid.empty())
      wr.wVar("uid", pageText(uid));
    else
      wr.wVar("menuright", "{login}");
    wr.wVarContent("content", "help_" + wu.LangId + ".htm");
    wr.SendContent();
    return "";
  }

  // 7. Session bookkeeping: user name into the page, one more page request.
  if (wr.Session) {
    std::lock_guard<std::recursive_mutex> g(wr.Session->lock);
    uid = wr.rSession("uid");
    wr.wVar("uid", pageText(uid));
    wr.wSession("Session_Ct", intStr(static_cast<int64_t>(toInt(wr.rSession("Session_Ct"))) + 1));
  }

  // 8. Shared links work without login.
  if (!wr.rParam("linkid").empty()) {
    wu.getFileFromLink(wr);
    return "";
  }

  // 9. Login.
  if (uid.empty()) {
    wu.LoadWebInfo();
    wr.wVar("menuright", "");
    wu.Login(wr);
    uid = wr.rSession("uid");
    if (uid.empty()) return "";
  }

  // 10. Logout clears the whole session.
  if (wr.rParam("cmd") == "logout") {
    uid = wr.rSession("uid");
    std::string n = wr.rSession("#");
    wr.clearSession();
    if (!uid.empty()) wr.wLog("Logout: #" + n + " " + uid);
    wr.Msg = "[SIGNOUT] " + pageText(uid);
    wr.wVar("uid", "");
    wr.wVar("menuright", "{login}");
    wr.SendContent();
    return "";
  }

  // 11. Information page.
  if (wr.Doc == "/info/") {
    wr.wVar("content", wr.getInfo());
    wr.SendContent();
    return "";
  }

  // 12. The folder pages.
  wu.Files(wr);
  return "";
}
