// Page templates of TWebRes: template sources (page folder, built-in entries, sections),
// placeholder filling, the message box and the page answer.
#include "server/webres.h"
#include "server/websrv.h"

#include "util/encoding.h"
#include "util/files.h"
#include "util/folders.h"
#include "util/text.h"

#include <sys/stat.h>

#include <string_view>

namespace {

void replaceAll(std::string& text, std::string_view find, std::string_view repl) {
  if (find.empty()) return;
  size_t pos = text.find(find);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out.append(repl);
    from = pos + find.size();
    pos = text.find(find, from);
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

bool isBlank(std::string_view s) {
  for (unsigned char c : s)
    if (c > ' ') return false;
  return true;
}

// One pass over list p in list order: every open + name + close in c becomes the value.
std::string fillPlaceholders(const std::string& c, const TStrings* p, char open, char close, bool comments) {
  std::string r = c;
  if (p == nullptr || isBlank(c) || p->blank() || c.find(open) == std::string::npos) return r;
  for (size_t i = 0; i < p->count(); ++i) {
    if (isBlank((*p)[i])) continue;
    std::string name = trim(p->names(i));
    if (name.empty()) continue;
    if (comments && (name[0] == ';' || name[0] == '#' || name[0] == '*' || startsWith(name, "//"))) continue;
    replaceAll(r, std::string(1, open) + name + close, p->valueFromIndex(i));
  }
  return r;
}

}  // namespace

std::string TWebRes::rContent(const std::string& n, const std::string& Quelle) {
  const std::string& q = Quelle.empty() ? DefQuelle : Quelle;
  if (n.empty() || n == "/" || n == "\\") return "";
  auto has = [&](char c) { return q.find(c) != std::string::npos; };
  // Template names may come from the request path: a file is read only from below DocPath.
  if (has('f') && chkPath(n)) {
    std::string fn = getFileName(n);
    struct stat st{};
    if (::stat(fn.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return loadText(fn);
  }
  std::string name = n;
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  if (has('r') && Contents == nullptr) {
    for (char& c : name)
      if (c == '/') c = '_';
    // Built-in entries are stored in Windows-1252 (plain ASCII and UTF-8 pass unchanged).
    return bytesToText(loadRes(name));
  }
  if (has('l') && Contents != nullptr) {
    TStrings section;
    readSection(*Contents, section, name);
    std::string r;
    for (size_t i = 0; i < section.count(); ++i) {
      if (i) r += "\r\n";
      r += section[i];
    }
    return r;
  }
  return "";
}

std::string TWebRes::getContentVar(const std::string& c, const TStrings* p) const {
  return fillPlaceholders(c, p, '{', '}', true);
}

std::string TWebRes::getContentLang(const std::string& c) const { return fillPlaceholders(c, &lang, '[', ']', false); }

void TWebRes::wVarContent(const std::string& n, const std::string& c, bool add) {
  wVar(n, rContent(c.empty() ? n : c), add, "v");
}

bool TWebRes::SendContent(const std::string& s) {
  if (Sended) return false;
  if (Res.contentType.empty()) Res.contentType = "text/html";
  if (!s.empty()) Content = s;
  if (Content.empty()) Content = ext.empty() ? rContent("index.htm") : rContent(Doc);
  if (rVar("MsgBox", "", "v").empty()) {
    wVar("MsgBox", "", false, "v");
    if (!Err.empty()) wVar("MsgBox", "<div class=\"err alert alert-danger\">" + Err + "</div>", true, "v");
    if (!Msg.empty()) wVar("MsgBox", "<div class=\"msg alert alert-success\">" + Msg + "</div>", true, "v");
  }
  // Two variable passes (a value may hold placeholders of earlier entries), one language pass.
  Content = getContentVar(Content, &vars);
  Content = getContentVar(Content, &vars);
  Content = getContentLang(Content);
  Res.contentText = Content;
  Sended = true;
  return true;
}

bool TWebRes::Send(const std::string& s) {
  if (!chkPath(Doc)) {
    SendContent("system error");
    return false;
  }
  if (ext.empty() || ext == "htm" || ext == "html") return SendContent("");
  return sendFileRes("");
}
