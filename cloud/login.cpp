// TWebUnit::Login: the login form, the check of a posted login, the failure count of the
// session and the report of failures to the address guard.
#include "cloud/pagetext.h"
#include "cloud/passwords.h"
#include "cloud/webunit.h"

#include "util/encoding.h"
#include "util/text.h"

#include <string_view>

namespace {

// Longest user name or password a login accepts, in characters (the form's maxlength).
constexpr size_t kMaxLoginField = 256;

// Replaces the value of every url-encoded field named name (without case) by "*****", so
// the password never shows again (the information page lists the raw parameters).
void maskField(std::string& params, std::string_view name) {
  std::string out;
  size_t start = 0;
  while (start <= params.size()) {
    size_t end = params.find('&', start);
    if (end == std::string::npos) end = params.size();
    std::string_view piece(params.data() + start, end - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq + 1 < piece.size() && asciiLower(piece.substr(0, eq)) == name)
      out.append(piece.substr(0, eq + 1)).append("*****");
    else
      out.append(piece);
    if (end == params.size()) break;
    out += '&';
    start = end + 1;
  }
  params.swap(out);
}

}  // namespace

void TWebUnit::Login(TWebRes& wr) {
  // 1. A session with seven failed attempts gets the empty frame.
  if (toInt(wr.rSession("Err_Ct")) >= 7) {
    wr.SendContent();
    return;
  }

  // 2. The posted fields.
  std::string name = wr.rParam("uid");
  std::string pw = wr.rParam("pw");
  if (!pw.empty()) {
    maskField(wr.Req.formParams, "pw");
    maskField(wr.Req.queryParams, "pw");
    maskField(wr.Req.unparsedParams, "pw");
  }

  // 3. Check the login.
  if (!name.empty() && name.find(';') == std::string::npos && charCount(name) <= kMaxLoginField &&
      charCount(pw) <= kMaxLoginField) {
    LoadUsers();
    auto list = users();
    long i = list->indexOfName(name);
    bool ok = false;
    if (i >= 0)
      ok = verifyPassword(list->valueFromIndex(static_cast<size_t>(i)), pw);
    else
      verifyDummy(pw);  // an unknown name answers as slowly as a wrong password
    if (ok && wr.Session) {
      name = list->names(static_cast<size_t>(i));
      int n = loginCount.fetch_add(1) + 1;
      // A new session identifier at login, so an identifier known before the login
      // (planted or observed) is worth nothing afterwards.
      wr.NewSession();
      wr.wSession("#", intStr(n));
      wr.wLog("Login: #" + intStr(n) + " " + name);
      wr.wSession("uid", name);
      wr.wVar("uid", pageText(name));
    }
  }

  // 4. Logged in: the handler goes on with the requested page.
  std::string uid = wr.rSession("uid");
  if (!uid.empty()) {
    wr.Msg = "[SIGNIN]: " + pageText(uid);
    wr.wVar("menuright", "{logout}");
    return;
  }

  // 5. A failed attempt.
  if (!name.empty()) {
    wr.Err = "[e_login]";
    wr.wLog("Err: Login " + logText(name));
    wr.wSession("Err_Ct", intStr(static_cast<int64_t>(toInt(wr.rSession("Err_Ct"))) + 1));
    wr.wVar("uid", pageTextCut(name, kMaxLoginField));
    (wr.Ws ? *wr.Ws : *WebSrv).chkIp(wr, "e");
  }

  // 6. The login form.
  wr.wVarContent("loginfo", "loginfo.htm");
  wr.wVarContent("content", "login.htm");
  wr.SendContent();
}
