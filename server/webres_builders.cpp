// HTML builders of TWebRes: small fragments (tables, buttons, options, forms) made from
// compact text descriptions. Nothing here sends anything.
#include "server/webres.h"
#include "server/websrv.h"

#include "util/encoding.h"
#include "util/text.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Item lists: one item per line; a text without any CR LF may separate items with ";".
TStrings itemLines(const std::string& s) {
  // Any CR LF in the text turns off the ";" rule, so ";" then stays inside an item.
  if (s.find("\r\n") == std::string::npos) {
    std::string t = s;
    for (char& c : t)
      if (c == ';') c = '\n';
    return TStrings(t);
  }
  return TStrings(s);
}

// Splits item at the first count ":" into count + 1 pieces (missing pieces empty).
std::vector<std::string> splitColons(const std::string& item, size_t count) {
  std::vector<std::string> r;
  size_t from = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t p = item.find(':', from);
    if (p == std::string::npos) {
      r.push_back(item.substr(std::min(from, item.size())));
      // Moving from past the end makes every later piece empty: "ok:Save" with count 2 gives
      // {"ok", "Save", ""}.
      from = item.size() + 1;
      continue;
    }
    r.push_back(item.substr(from, p - from));
    from = p + 1;
  }
  // The last piece keeps any further colons: "a:b:c:d" with count 2 gives {"a", "b", "c:d"}.
  r.push_back(from <= item.size() ? item.substr(from) : std::string());
  return r;
}

// The name goes into the cell as given, and only the value is passed through htmlEscape.
void infoRow(std::string& r, const std::string& name, const std::string& value) {
  r += "<tr><td>" + name + "</td><td>" + htmlEscape(value) + "</td></tr>\r\n";
}

}  // namespace

std::string TWebRes::StringsToTab(const TStrings& sl) const {
  std::string r = "<table>\r\n";
  for (const std::string& line : sl) {
    r += "<tr>";
    std::string rest = line;
    while (!rest.empty()) {
      // The loop stops when a cut leaves rest no shorter, so a cutItem call that consumes nothing
      // cannot loop forever.
      size_t before = rest.size();
      r += "<td>" + cutItem(rest, "") + "</td>";
      if (rest.size() >= before) break;
    }
    r += "</tr>\r\n";
  }
  r += "</table>\r\n";
  return r;
}

std::string TWebRes::getInfo() const {
  std::string r = "<table>\r\n";
  infoRow(r, "[Info]", "");
  infoRow(r, "Version", Req.version);
  infoRow(r, "Host", Req.host);
  infoRow(r, "Port", std::to_string(Port));
  if (SSL) infoRow(r, "SSL", "1");
  infoRow(r, "From", Req.from);
  infoRow(r, "CharSet", Req.charSet);
  infoRow(r, "UserAgent", Req.userAgent);
  infoRow(r, "RemoteIP", Req.remoteIP);
  infoRow(r, "Referer", Req.referer);
  infoRow(r, "Document", Req.document);
  infoRow(r, "Command", Req.command);
  infoRow(r, "FormParams", Req.formParams);
  infoRow(r, "QueryParams", Req.queryParams);
  infoRow(r, "Params", "");
  infoRow(r, "Accept", Req.accept);
  infoRow(r, "AcceptCharSet", Req.acceptCharSet);
  infoRow(r, "Username", Req.username);
  if (Session) {
    // The session lock is held while both id and content are read, so the two rows come from one
    // consistent state.
    std::lock_guard<std::recursive_mutex> g(Session->lock);
    infoRow(r, "SessionID", Session->id);
    infoRow(r, "Session.Content", Session->content.text());
  }
  r += "</table>\r\n";
  return r;
}

std::string TWebRes::PrintBtn(const std::string& bts) const {
  std::string r;
  for (const std::string& item : itemLines(bts)) {
    if (item.empty()) continue;
    // An item that starts with a quote is not a button: it goes out as text after delStr has
    // removed its quote marks.
    if (item[0] == '"') {
      r += delStr(item, "\"");
      continue;
    }
    // The item has the form name:caption:attributes. "save" becomes caption "[save]" with no
    // attributes, and "save:Store:disabled" adds " disabled" to the tag.
    auto p = splitColons(item, 2);
    std::string caption = p[1].empty() ? "[" + p[0] + "]" : p[1];
    std::string attrs = p[2].empty() ? "" : " " + p[2];
    r += "<input class=\"btn button\" type=\"submit\" name=\"" + p[0] + "\" value=\"" + caption + "\"" + attrs + "> ";
  }
  return r;
}

std::string TWebRes::List2Opt(const std::string& str, const std::string& sel) const {
  TStrings items = itemLines(str);
  std::string opts;
  bool found = false;
  for (size_t i = 0; i < items.count(); ++i) {
    std::string name = items.names(i);
    std::string caption = name.empty() ? std::string() : items.values(name);
    if (caption.empty()) caption = name;
    // Only the first item whose name equals sel is marked selected, even if names repeat.
    if (!found && name == sel) {
      opts += "<option value=\"" + name + "\" selected=\"selected\">" + caption + "</option>\r\n";
      found = true;
    } else {
      opts += "<option value=\"" + name + "\">" + caption + "</option>\r\n";
    }
  }
  std::string r = "<option value=\"\"></option>\r\n";
  // A sel that matches no item still gets its own selected option, placed after the leading empty
  // option, so the current value is kept in the list.
  if (!sel.empty() && !found) r += "<option value=\"" + sel + "\" selected=\"selected\">" + sel + "</option>\r\n";
  return r + opts;
}

std::string TWebRes::PrintForm(const std::string& s, const std::string& btn, const std::string& act) const {
  std::string r;
  std::string layout = "tab", css = "inp";
  for (const std::string& item : itemLines(s)) {
    if (item.empty()) continue;
    auto p = splitColons(item, 3);
    // Each item reads name:kind:caption:rest, and rest is copied into the input tag as given.
    const std::string &name = p[0], &kind = p[1], &caption = p[2], &rest = p[3];
    // Names starting with "#" set options from their second piece. "#tab" also throws away
    // everything built so far.
    if (!name.empty() && name[0] == '#') {
      if (name == "#lay") {
        layout = kind;
      } else if (name == "#css") {
        css = kind;
      } else if (name == "#tab") {
        layout = "tab";
        r = "<table width=\"100%\">";
      }
      continue;
    }
    // Only kinds "t" and "text" produce a field. Items of any other kind are skipped.
    if (kind != "t" && kind != "text") continue;
    std::string field = "<input class=\"" + css + "\" type=\"text\" name=\"" + name + "\" size=\"30\" value=\"" +
                        htmlQuote(rParam(name)) + "\"" + rest + ">";
    if (layout == "tab")
      r += "<tr><td>" + caption + "</td><td>" + field + "</td></tr>\r\n";
    else
      r += caption + " " + field + "\r\n";
  }
  if (layout == "tab") r += "</table>";
  if (!btn.empty()) r += PrintBtn(btn) + "\r\n";
  // The form wrapper is added only when act is given, and it uses the request's character set.
  if (!act.empty())
    r = "<form action=\"" + act + "\" method=\"post\" accept-charset=\"" + Req.charSet + "\">" + r + "</form>\r\n";
  return r;
}
