// TWebRes: creation, the four name=value stores, messages and session renewal.
#include "server/webres.h"

#include "server/listener.h"
#include "server/session.h"
#include "server/websrv.h"
#include "util/encoding.h"
#include "util/folders.h"
#include "util/text.h"

#include <openssl/evp.h>

#include <mutex>

namespace {
// The store a source letter names, or null ("s" without a session is skipped).
TStrings* storeOf(TWebRes& wr, char q) {
  switch (q) {
    case 'v': return &wr.vars;
    case 'p': return &wr.params;
    case 'l': return &wr.lang;
    case 's': return wr.Session ? &wr.Session->content : nullptr;
    default: return nullptr;
  }
}

// Holds the session's lock while a letter "s" is read or written.
std::unique_lock<std::recursive_mutex> lockFor(TWebRes& wr, char q) {
  // The session mutex is recursive, so this also works when the caller, such as the constructor or
  // NewSession, already holds it; other letters get an empty lock.
  if (q == 's' && wr.Session) return std::unique_lock<std::recursive_mutex>(wr.Session->lock);
  return {};
}

void replaceCookie(std::vector<std::string>& list, const std::string& value) {
  const std::string prefix = std::string(kSessionCookie) + "=";
  // Every earlier entry of the session cookie is dropped, not just the first, so the list ends
  // with exactly one.
  for (auto it = list.begin(); it != list.end();) {
    if (it->rfind(prefix, 0) == 0)
      it = list.erase(it);
    else
      ++it;
  }
  list.push_back(value);
}
}  // namespace

TWebRes::TWebRes(TRequestInfo& req, TResponseInfo& res, const SessionPtr& session, TWebSrv* ws)
    : Session(session), Req(req), Res(res), Ws(ws) {
  // 1-2: folders and the listener's objects.
  Sended = false;
  TempPath = ProgramDir + "tmp/";
  DocPath = HtmlPath;

  // 3-4: port, TLS and session renewal. LastPort is written on every request, so a client
  // that comes over from the plain port gets a new session id on the TLS port.
  Port = req.localPort;
  // Example: with SslPort 443 a request on 443 sets SSL; with SslPort 0 no port is TLS.
  SSL = SslPort > 0 && Port == SslPort;
  if (Session) {
    std::lock_guard lk(Session->lock);
    std::string last = Session->content.values("LastPort");
    // Renewal happens only on the TLS port when the stored port differs, e.g. LastPort 80 then a
    // request on 443; a session's first request has no LastPort and keeps its id.
    if (SSL && !last.empty() && toInt(last) != Port) NewSession();
    wSession("LastPort", std::to_string(Port));
  }

  // 6: document and extension.
  Doc = req.document;
  size_t dot = Doc.rfind('.');
  if (dot != std::string::npos) {
    std::string after = Doc.substr(dot + 1);
    // The text after the last dot counts as an extension only if it holds no backslash or colon.
    if (after.find_first_of("\\:") == std::string::npos) ext = after;
  }
  // Example: "/shop" becomes "/shop/" while "/a.htm" keeps its form with ext "htm".
  if (ext.empty() && (Doc.empty() || Doc.back() != '/')) Doc += '/';

  // 7: parameters, form fields first. Values are decoded; names are kept as sent.
  std::string raw = req.unparsedParams;
  // Turning each & into a line break lets setText split the query into one name=value line per
  // parameter.
  for (char& ch : raw)
    if (ch == '&') ch = '\n';
  params.setText(raw);
  for (size_t i = 0; i < params.count(); ++i) {
    const std::string& line = params[i];
    auto eq = line.find('=');
    // Lines without "=" or with an empty value stay as sent.
    if (eq == std::string::npos || eq + 1 >= line.size()) continue;
    std::string bytes = urlDecode(std::string_view(line).substr(eq + 1));  // throws on a bad escape
    // Values end up as UTF-8: decoded as such for a utf-8 charset, converted from Windows-1252
    // otherwise.
    std::string value = req.charSet == "utf-8" ? bytesToText(bytes) : cp1252ToUtf8(bytes);
    params[i] = line.substr(0, eq + 1) + value;
  }

  // 8: multipart bodies.
  const std::string& ct = req.contentType;
  if (ct.find("multipart") != std::string::npos) {
    auto b = ct.find("boundary=");
    if (b != std::string::npos) {
      std::string bd = ct.substr(b + 9);
      std::string clean;
      for (char ch : bd)
        if (ch != '"') clean += ch;
      // Quotes are stripped from the boundary; the "--" prefix matches how each part's delimiter
      // line starts in the body.
      Boundary = "--" + trim(clean);
      UpFiles = std::make_unique<TStrings>();
      ReadMultiPart();
    }
  }
}

TWebRes::~TWebRes() = default;

void TWebRes::addMsg(const std::string& s) {
  if (!Msg.empty()) Msg += "<br>";
  Msg += s;
}

void TWebRes::addErr(const std::string& s) {
  if (!Err.empty()) Err += "<br>";
  Err += s;
}

std::string TWebRes::rParam(const std::string& n) const { return params.values(n); }

void TWebRes::wParam(const std::string& n, const std::string& v) {
  if (v.empty()) {
    long i = params.indexOfName(n);
    if (i >= 0) params.del(static_cast<size_t>(i));
    // The old entry goes and "n=" is appended, so the name stays listed with an empty value.
    params.add(n + "=");
  } else {
    params.setValue(n, v);
  }
}

std::string TWebRes::rVar(const std::string& n, const std::string& v, const std::string& q) {
  // Letters are tried in order and the first non-empty value wins, so an empty entry counts as
  // missing; example: q "pv" prefers the parameter, then the variable, then v.
  for (char c : q) {
    auto lk = lockFor(*this, c);
    if (TStrings* st = storeOf(*this, c)) {
      std::string r = st->values(n);
      if (!r.empty()) return r;
    }
  }
  return v;
}

void TWebRes::wVar(const std::string& n, const std::string& v, bool add, const std::string& q) {
  for (char c : q) {
    // '+' and '-' switch appending on or off for the letters after them, e.g. "v+s" replaces in
    // vars and appends in the session.
    if (c == '+') {
      add = true;
      continue;
    }
    if (c == '-') {
      add = false;
      continue;
    }
    auto lk = lockFor(*this, c);
    TStrings* st = storeOf(*this, c);
    if (!st) continue;
    st->setValue(n, add ? st->values(n) + v : v);
    // If the name is still absent after setValue, the entry is appended.
    if (st->indexOfName(n) < 0) st->add(n + "=" + v);
  }
}

std::string TWebRes::copyVar(const std::string& n, const std::string& q) {
  if (q.empty()) return {};
  // The first letter is the source and the rest are targets; example: "ps" copies a parameter into
  // the session and returns it.
  std::string v = rVar(n, "", q.substr(0, 1));
  if (q.size() > 1) wVar(n, v, false, q.substr(1));
  return v;
}

std::string TWebRes::rSession(const std::string& n) const {
  if (!Session) return {};
  std::lock_guard lk(Session->lock);
  return Session->content.values(n);
}

void TWebRes::wSession(const std::string& n, const std::string& v, bool add) {
  if (!Session) return;
  std::lock_guard lk(Session->lock);
  if (add) {
    Session->content.setValue(n, Session->content.values(n) + v);
  } else if (Session->content.values(n) != v) {
    Session->content.setValue(n, v);
  }
}

void TWebRes::clearSession() {
  if (!Session) return;
  std::lock_guard lk(Session->lock);
  Session->content.clear();
}

void TWebRes::AddVars(const TStrings* vs) {
  if (!vs || vs->blank()) return;
  for (size_t i = 0; i < vs->count(); ++i) {
    // Names are trimmed and blank ones skipped; a name still absent after setValue is appended as
    // the source line.
    std::string name = trim(vs->names(i));
    if (name.empty()) continue;
    vars.setValue(name, vs->valueFromIndex(i));
    if (vars.indexOfName(name) < 0) vars.add((*vs)[i]);
  }
}

void TWebRes::NewSession() {
  if (!Session) return;
  std::lock_guard lk(Session->lock);
  // The content is saved as text and restored after the id changes, so the session keeps its
  // values under the new id.
  std::string saved = Session->content.text();
  Session->content.clear();
  std::string id = newSessionId();
  // Without a listener only the object's fields change; no list entry is moved.
  if (Ws && Ws->listener()) {
    Ws->listener()->sessions().renew(Session, id, Req.remoteIP);
  } else {
    Session->id = id;
    Session->remoteIp = Req.remoteIP;
  }
  Session->content.setText(saved);
  // The request's cookie list is updated too, so later reads in this request see the new id, while
  // the answer carries the full Set-Cookie value.
  replaceCookie(Req.cookies, std::string(kSessionCookie) + "=" + id);
  replaceCookie(Res.cookies, sessionCookie(id));
}

std::string md5Hex(const std::string& bytes) {
  // Empty input and a failing digest both give empty text.
  if (bytes.empty()) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_md5(), nullptr) != 1) return {};
  static const char hex[] = "0123456789abcdef";
  std::string r;
  r.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    r += hex[md[i] >> 4];
    r += hex[md[i] & 15];
  }
  return r;
}
