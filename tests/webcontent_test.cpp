// The built-in web content: every entry is present, the texts the code relies on are
// byte-exact (CR LF, Windows-1252), the pages keep their ids and placeholders, and the
// pictures have the sizes the pages are laid out for.
#include "cloud/webcontent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Names are compared exactly, so callers must pass the upper-case entry form. The view spans the
// entry's own bytes, and an unknown name gives nullopt.
std::optional<std::string_view> entry(std::string_view name) {
  for (const ResEntry& e : webContentEntries()) {
    if (name == e.name) return std::string_view(reinterpret_cast<const char*>(e.data), e.size);
  }
  return std::nullopt;
}

// The entry name of a file: "." becomes "_", upper case.
std::string entryName(std::string_view file) {
  // For example, "link_del.png" becomes "LINK_DEL_PNG".
  std::string n;
  for (char c : file) n += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n;
}

// A missing entry reads as empty text, and the content checks then report it as a mismatch.
std::string text(std::string_view file) {
  auto e = entry(entryName(file));
  return e ? std::string(*e) : std::string();
}

// Lines of a text with the given line end; the text must end with it.
std::vector<std::string> lines(const std::string& s, const std::string& eol) {
  // "a\r\nb\r\n" gives {"a", "b"}, and "\r\n\r\n" gives two empty lines. An empty text gives no
  // lines.
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    size_t q = s.find(eol, p);
    if (q == std::string::npos) {
      ADD_FAILURE() << "text does not end with its line end";
      out.push_back(s.substr(p));
      break;
    }
    out.push_back(s.substr(p, q - p));
    p = q + eol.size();
  }
  return out;
}

// There are 41 files, 20 of them PNG pictures. The set comparison below and the picture test rely
// on this list.
const std::vector<std::string> kInventory = {
    "index.htm",     "login.htm",    "menu.htm",    "upload.htm",     "help_de.htm",  "help_en.htm",
    "home.htm",      "vars.txt",     "lang_de.lng", "lang_en.lng",    "lang_x.lng",   "style.css",
    "core.css",      "core.js",      "ie_8.js",     "ie_8.css",       "ie_6.css",     "menu.css",
    "favicon.ico",   "top.jpg",      "footer.jpg",  "lock.png",       "refresh.png",  "clipboard.png",
    "clipboardx.png", "dirup.png",   "dir.png",     "dirlnk.png",     "copy.png",     "link.png",
    "link_del.png",  "modify.png",   "del.png",     "show.png",       "down.png",     "brush.png",
    "edit.png",      "left.png",     "right.png",   "upload.png",     "lock24.png",
};

// An already converted name comes back unchanged from entryName only if it has no lower-case
// letter and no dot.
TEST(WebContent, EveryInventoryEntryIsPresentOnceAndNothingElse) {
  std::set<std::string> names;
  for (const ResEntry& e : webContentEntries()) {
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate entry " << e.name;
    EXPECT_GT(e.size, 0u) << e.name;
    EXPECT_EQ(e.name, entryName(e.name)) << "entry names are upper case";
  }
  std::set<std::string> expected;
  for (const auto& f : kInventory) expected.insert(entryName(f));
  // Set equality catches both missing entries and entries not in the inventory.
  EXPECT_EQ(names, expected);
}

TEST(WebContent, CoreStyleAndScriptComeFromBootstrap3AndJQuery) {
  std::string css = text("core.css"), js = text("core.js");
  EXPECT_NE(css.find("Bootstrap v3."), std::string::npos);
  EXPECT_NE(css.find(".navbar-collapse"), std::string::npos);
  // Both positions are taken from the same script, so their order shows how the two parts are
  // joined.
  size_t jq = js.find("jQuery v3."), bs = js.find("Bootstrap's JavaScript requires jQuery");
  ASSERT_NE(jq, std::string::npos);
  ASSERT_NE(bs, std::string::npos);
  EXPECT_LT(jq, bs) << "jQuery must come before the Bootstrap scripts";
}

TEST(WebContent, VarsTxtHoldsTheTwentyDefaultsInOrder) {
  const std::vector<std::string> expected = {
      "Title=Tessaro", "H1Title=Tessaro", "style=style.css", "MsgBox=", "Msg=", "UploadExt=", "content=",
      "footer={version}Tessaro", "version=", "menu=", "homelink=/?cmd=home", "submenu=", "menuright={logout}",
      "login=<a href=\"/\">Login</a>", "logout=<a href=\"/?cmd=logout\">Logout [{uid}]</a>", "loginfo=", "uid=",
      "m=", "layout=", "webinfo=",
  };
  std::string s = text("vars.txt");
  // Only the first line end is checked here: if its LF did not follow a CR, the two positions
  // would not differ by one. The full check is in LineEndsAreCrLfExceptTheHelpPages.
  EXPECT_EQ(s.find('\n'), s.find("\r\n") + 1) << "CR LF line ends";
  EXPECT_EQ(lines(s, "\r\n"), expected);
}

// The two empty strings keep the blank lines of the table at their places.
const std::vector<std::string> kEnglish = {
    "Date=Date", "login=Login", "rename=Rename", "deleted=deleted", "uploaded=uploaded", "renamed=renamed",
    "created=created", "path_name=Path name", "create_folder=Create folder", "files_upload=Upload Files",
    "files_loading=Files are loading, please wait!", "", "e_login=Error login", "", "SAVE=Save",
    "Cancel=Cancel", "BACK=Back", "SIGNIN=Signed in", "SIGNOUT=Signed out",
};

TEST(WebContent, LanguageTablesHoldTheKeysInOrderWithTheirBlankLines) {
  EXPECT_EQ(lines(text("lang_en.lng"), "\r\n"), kEnglish);
  const std::vector<std::string> german = {
      "Date=Datum", "login=Anmelden", "rename=Umbenennen", "deleted=gel\xF6scht", "uploaded=geladen",
      "renamed=umbenannt", "created=erstellt", "path_name=Ordner Name", "create_folder=Ordner erstellen",
      "files_upload=Dateien hochladen", "files_loading=Dateien werden geladen, bitte warten!", "",
      "e_login=Anmeldung falsch", "", "SAVE=Speichern", "Cancel=Abbrechen", "BACK=Zur\xFC" "ck",
      "SIGNIN=Angemeldet", "SIGNOUT=Abgemeldet",
  };
  EXPECT_EQ(lines(text("lang_de.lng"), "\r\n"), german);
  std::vector<std::string> x = {"#v=1"};
  x.insert(x.end(), kEnglish.begin(), kEnglish.end());
  EXPECT_EQ(lines(text("lang_x.lng"), "\r\n"), x);
  EXPECT_EQ(text("lang_x.lng"), "#v=1\r\n" + text("lang_en.lng"));
}

TEST(WebContent, GermanTextsAreWindows1252AndOthersPlainAscii) {
  for (const auto& f : kInventory) {
    // Pictures and the core library files are skipped, since they hold binary data or foreign
    // text.
    if (f.ends_with(".png") || f.ends_with(".jpg") || f.ends_with(".ico") || f.starts_with("core.")) continue;
    std::string s = text(f);
    // Only these two files may hold bytes outside ASCII.
    bool german = f == "lang_de.lng" || f == "help_de.htm";
    for (unsigned char c : s) {
      if (c < 0x80) continue;
      EXPECT_TRUE(german) << f << " holds a byte outside ASCII: " << int(c);
      // Only the single bytes of "ö", "ü", "ä": a UTF-8 sequence would show as two bytes.
      EXPECT_TRUE(c == 0xF6 || c == 0xFC || c == 0xE4) << f << ": byte " << int(c);
    }
  }
  std::string de = text("help_de.htm");
  // These are spot checks that the German words stay intact, with the line ends of each file.
  EXPECT_NE(de.find("Name \xE4ndern<br>"), std::string::npos);
  EXPECT_NE(de.find("Kopierte Datei einf\xFCgen und l\xF6schen<br>"), std::string::npos);
  EXPECT_NE(text("lang_de.lng").find("gel\xF6scht\r\n"), std::string::npos);
}

TEST(WebContent, LineEndsAreCrLfExceptTheHelpPages) {
  // Each of these files must end with CR LF and hold no lone CR or LF.
  for (const auto& f : {"vars.txt", "lang_en.lng", "lang_de.lng", "lang_x.lng", "menu.htm", "home.htm", "login.htm",
                        "index.htm", "upload.htm"}) {
    std::string s = text(f);
    ASSERT_FALSE(s.empty()) << f;
    EXPECT_TRUE(s.ends_with("\r\n")) << f;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\n') {
        // ASSERT ends the test at the first bad byte, so one broken file gives one message instead
        // of one per line.
        ASSERT_TRUE(i > 0 && s[i - 1] == '\r') << f << ": bare LF at byte " << i;
      }
      if (s[i] == '\r') {
        ASSERT_TRUE(i + 1 < s.size() && s[i + 1] == '\n') << f << ": bare CR at byte " << i;
      }
    }
  }
  // The help pages use LF alone, which the help page test below also relies on with its "\n"
  // pieces.
  for (const auto& f : {"help_en.htm", "help_de.htm"}) {
    std::string s = text(f);
    EXPECT_EQ(s.find('\r'), std::string::npos) << f;
    EXPECT_TRUE(s.ends_with("\n")) << f;
  }
}

TEST(WebContent, SmallFragmentsAreExact) {
  // These fragments are compared whole, byte for byte.
  EXPECT_EQ(text("menu.htm"), "{submenu}\r\n<li><a href=\"/help\">Help</a></li>\r\n<li>{menuright}</li>\r\n");
  EXPECT_EQ(text("home.htm"), "<h2>Veduzor</h2>\r\n");
  const std::vector<std::string> login = {
      "<div class=\"c100\">",
      "{loginfo}",
      "<div align=\"center\">",
      "<h2>Login</h2>",
      "<form action=\"\" method=\"post\" accept-charset=\"utf-8\">",
      "  <table>",
      "    <tr><td>User&nbsp;</td><td><input size=\"30\" maxlength=\"256\" name=\"Uid\" type=\"text\" "
      "value=\"{uid}\"/></td>  </tr>",
      "    <tr><td>Pw&nbsp;</td><td><input size=\"30\" maxlength=\"256\" name=\"Pw\" type=\"password\" /></td></tr>",
      "  </table>",
      "  <br><input name=\"btLogin\" value=\"[login]\" type=\"submit\"/>",
      "</form>",
      "</div>",
      "</div>",
  };
  EXPECT_EQ(lines(text("login.htm"), "\r\n"), login);
}

// Each piece must occur after the previous one.
void expectInOrder(const std::string& page, const std::vector<std::string>& pieces, const char* what) {
  // Each search starts at the end of the previous match, so pieces can neither overlap nor be
  // found out of order. The ASSERT returns only from this helper, and the calling test goes on.
  size_t at = 0;
  for (const auto& p : pieces) {
    size_t q = page.find(p, at);
    ASSERT_NE(q, std::string::npos) << what << ": missing or out of order: " << p;
    at = q + p.size();
  }
}

TEST(WebContent, PageFrameKeepsItsStructure) {
  std::string s = text("index.htm");
  expectInOrder(s,
                {"<head>", "content=\"width=device-width, initial-scale=1.0\"", "content=\"text/html; charset=utf-8\"",
                 "\"cache-control\" content=\"no-cache\"", "\"expires\" content=\"0\"",
                 "name=\"generator\" content=\"Tessaro\"", "href=\"/core.css\"", "href=\"/{style}\"",
                 "src=\"/core.js\"", "rel=\"shortcut icon\" href=\"/favicon.ico\"", "<title>{Title}</title>",
                 "</head>", "<div id=\"page\" class=\"container\">",
                 "<div id=\"nav\" class=\"navbar-z navbar navbar-inverse\" role=\"navigation\">",
                 "<div class=\"navbar-inner\">", "<div class=\"navbar-header\">", "class=\"navbar-toggle\"",
                 "data-toggle=\"collapse\"", "data-target=\".navbar-collapse\"",
                 "<span class=\"sr-only\">Toggle navigation</span>", "<span class=\"icon-bar\"></span>",
                 "<span class=\"icon-bar\"></span>", "<span class=\"icon-bar\"></span>",
                 "<span><a class=\"navbar-brand\" href=\"{homelink}\">Home</a></span>",
                 "<div class=\"navbar-collapse collapse\">", "<ul class=\"nav navbar-nav\">\r\n{menu}\r\n</ul>",
                 "<div id=\"header\" class=\"page-header jumbotron\">",
                 "<h1 class=\"company\" align=\"left\">{H1Title}</h1>", "<div id=\"content\" class=\"clear\">",
                 "\r\n{MsgBox}{content}\r\n", "<div id=\"footer\" class=\"clear center\">", "<hr>\r\n",
                 "{webinfo}\r\n", "{layout}{footer}\r\n", "<!--[if lt IE 9]>", "src=\"/ie_8.js\"",
                 "href=\"/ie_8.css\"", "<![endif]-->", "<!--[if lt IE 7]>", "href=\"/ie_6.css\"", "<![endif]-->",
                 "</body>"},
                "index.htm");
  // The two conditional comments come after the "page" block has closed.
  std::string body = s.substr(s.find("<body>"));
  // The regex finds "<div" and "</div". Group 1 is empty for an opening tag. The closing tag that
  // brings the depth back to 0 ends the first div after <body>. For "<div><div></div></div>" the
  // depth runs 1, 2, 1, 0, and pageEnd marks the last "</div".
  size_t depth = 0, pageEnd = std::string::npos;
  std::regex tag("<(/?)div\\b");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), tag); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].length() == 0) {
      ++depth;
    } else if (--depth == 0) {
      pageEnd = static_cast<size_t>(it->position());
      break;
    }
  }
  ASSERT_NE(pageEnd, std::string::npos);
  EXPECT_LT(pageEnd, body.find("<!--[if lt IE 9]>"));
}

TEST(WebContent, UploadFragmentKeepsItsFormAndScripts) {
  std::string s = text("upload.htm");
  // upload.htm must open with the rule and the script.
  EXPECT_TRUE(s.starts_with("<hr>\r\n<script"));
  expectInOrder(s,
                {"function CreaDir()", "prompt(\"[path_name]:\", \"\")", "/?cmd=creadir&fn=", "return false;",
                 "function ren(fn)", "prompt(\"[rename]:\", fn)", "/?cmd=ren&fn=", "&nn=", "return false;",
                 "function dispwait()", "\"wait\"",
                 "<br><div class=\"msg msgw\" align=\"center\">[files_loading]</div></br>", "\"waitx\"",
                 "function showup()", "\"up\"", "\"block\"", "\"upx\"", "\"msg\"", "return false;",
                 "function hiddenup()", "\"up\"", "\"upx\"", "\"block\"", "return false;", "</script>",
                 "<div id=\"wait\"></div>", "<div id=\"upx\">", "onclick=\"return CreaDir();\">[create_folder]</a>",
                 "<br>", "onclick=\"return showup();\">[files_upload]</a>", "<div id=\"up\">",
                 "<form action=\"/\" method=\"post\" enctype=\"multipart/form-data\" accept-charset=\"utf-8\" "
                 "onsubmit=\"javascript:dispwait();\">",
                 "<b>[files_upload]</b>", "<br>", "{UploadExt}", "name=\"cmd\" value=\"up\"",
                 "name=\"fn\" id=\"lnk\" value=\"{lnk}\"", "name=\"file1\"><br>", "name=\"file2\"><br>",
                 "name=\"file3\"><br>", "name=\"file4\"><br>", "name=\"file5\"><br>", "name=\"file6\"><br>",
                 "<div id=\"waitx\">", "class=\"btn button\" value=\"[files_upload]\"", "&nbsp;",
                 "class=\"btn button\" value=\"[Cancel]\" onclick=\"return hiddenup();\"", "</form>", "<hr>",
                 "hiddenup();</script>"},
                "upload.htm");
  // Exactly six file inputs are allowed: file1 to file6 are required above, and a seventh must not
  // appear.
  EXPECT_EQ(s.find("name=\"file7\""), std::string::npos);
  // The folder is taken from the hidden field, never from a placeholder inside script text,
  // where HTML escaping would not be undone.
  std::string script = s.substr(0, s.find("</script>"));
  // Only the text before the first </script> is searched.
  EXPECT_EQ(script.find("{lnk}"), std::string::npos);
  EXPECT_NE(script.find("document.getElementById(\"lnk\").value + n"), std::string::npos);
  EXPECT_NE(script.find("document.getElementById(\"lnk\").value + fn"), std::string::npos);
}

TEST(WebContent, HelpPagesListTheThirteenIconsInOrder) {
  struct Row {
    const char* icon;
    const char* title;
    const char* alt;
    const char* en;
    const char* de;
  };
  const Row rows[] = {
      {"refresh.png", "Refresh", "Refresh", "Refresh the page", "Die Seite aktualisieren"},
      {"clipboard.png", "Insert (index.htm)", "Insert (index.htm)", "Paste the copied file",
       "Kopierte Datei einf\xFCgen"},
      {"clipboardx.png", "Insert and remove(index.htm)", "Insert and remove (index.htm)",
       "Paste the copied file and delete", "Kopierte Datei einf\xFCgen und l\xF6schen"},
      {"dirlnk.png", "Open", "Open", "This symbol can be used in a special folder (vlink) to navigate",
       "Mit diesem Symbol kann in ein spezieller Ordner (vlink) navigiert werden"},
      {"dir.png", "Open", "Open", "Navigate to the specified folder", "In den angegebenen Ordner navigieren"},
      {"dirup.png", "Back", "Back", "Navigate one folder up", "Eine Ordnerebene zur\xFC" "ck"},
      {"show.png", "Show", "Show", "Show this file", "Die Datei wird angezeigt"},
      {"down.png", "Download", "Download", "Download this file", "Datei downloaden"},
      {"copy.png", "Copy", "Copy", "Mark file for copy", "Datei zum Kopieren markieren"},
      {"link.png", "Link", "Link", "Create a link to the file / folder", "Ein Link zur Datei / Ordner erstellen"},
      {"link_del.png", "Unlink", "Unlink", "Delete link", "Link l\xF6schen"},
      {"modify.png", "Rename", "Rename", "Change name", "Name \xE4ndern"},
      {"del.png", "Delete", "Delete", "Delete folder / file", "Datei / Ordner l\xF6schen"},
  };
  // The same rows are checked in both languages, with only the headings and descriptions changing.
  for (bool en : {true, false}) {
    std::string page = text(en ? "help_en.htm" : "help_de.htm");
    std::vector<std::string> pieces = {en ? "<h3>Tessaro Help</h3>" : "<h3>Hilfe zur Tessaro</h3>",
                                       en ? "<h4>In the title bar:</h4>\n" : "<h4>In der Titelleiste:</h4>\n"};
    int n = 0;
    for (const Row& r : rows) {
      // Before the fourth row, when n was 3, the row heading goes in, so the first three icons
      // belong to the title bar.
      if (n++ == 3) pieces.push_back(en ? "<h4>Row:</h4>\n" : "<h4>Einzelne Zeile:</h4>\n");
      // The whole img tag must match, attribute order and border included.
      std::string img = std::string("<img src=\"") + r.icon + "\" title=\"" + r.title + "\" alt=\"" + r.alt +
                        "\" border=\"0\">";
      pieces.push_back(img + " " + (en ? r.en : r.de) + "<br>\n");
    }
    expectInOrder(page, pieces, en ? "help_en.htm" : "help_de.htm");
    // Equal counts of "<" and ">" catch a tag left open or a stray bracket.
    EXPECT_EQ(std::count(page.begin(), page.end(), '<') - std::count(page.begin(), page.end(), '>'), 0);
    size_t imgs = 0;
    // Counting every "<img " makes 13 the total, so a page cannot hold extra pictures beside the
    // listed rows.
    for (size_t p = page.find("<img "); p != std::string::npos; p = page.find("<img ", p + 1)) ++imgs;
    EXPECT_EQ(imgs, 13u);
  }
  EXPECT_NE(text("help_en.htm").find("1000 MB"), std::string::npos);
  EXPECT_NE(text("help_de.htm").find("1000 MB"), std::string::npos);
}

// Every {name} of the default pages is a variable the service knows (vars.txt or one of the
// values it sets per request), every [key] a key of both language tables: a misspelt
// placeholder would otherwise show up literally on the page.
TEST(WebContent, PlaceholdersOfThePagesAreDefined) {
  // "lnk" is added by hand because upload.htm uses {lnk} and vars.txt does not define it.
  std::set<std::string> vars = {"lnk"};
  // A line with no "=" would count as a name whole, since find then gives npos.
  for (const auto& l : lines(text("vars.txt"), "\r\n")) vars.insert(l.substr(0, l.find('=')));
  auto keysOf = [](const std::string& table) {
    std::set<std::string> k;
    for (const auto& l : lines(table, "\r\n"))
      if (!l.empty()) k.insert(l.substr(0, l.find('=')));
    return k;
  };
  std::set<std::string> en = keysOf(text("lang_en.lng")), de = keysOf(text("lang_de.lng"));
  // Both language tables must hold the same set of keys.
  EXPECT_EQ(en, de);
  std::regex var("\\{([A-Za-z0-9_]+)\\}"), key("\\[([A-Za-z0-9_]+)\\]");
  for (const char* f : {"index.htm", "login.htm", "menu.htm", "upload.htm", "vars.txt"}) {
    std::string s = text(f);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), var); it != std::sregex_iterator(); ++it)
      EXPECT_TRUE(vars.count((*it)[1])) << f << ": unknown variable " << (*it)[0];
    for (auto it = std::sregex_iterator(s.begin(), s.end(), key); it != std::sregex_iterator(); ++it) {
      // "[endif]" matches the key pattern but is skipped.
      if ((*it)[0] == "[endif]") continue;  // the end of a conditional comment, not a key
      EXPECT_TRUE(en.count((*it)[1])) << f << ": unknown language key " << (*it)[0];
    }
  }
}

TEST(WebContent, StyleSheetCarriesTheFixedRules) {
  std::string css = text("style.css");
  for (const char* piece : {"#e2e2e2", "#afd4ff", "url(top.jpg) repeat-x", "#004285", "#004ea1", "#4a4a4a",
                            "#efefef", "#e5ebff", ".cont1", ".cont2", ".cont3", "max-width: 767px"})
    EXPECT_NE(css.find(piece), std::string::npos) << piece;
  // Equal counts of "{" and "}" catch a rule left open.
  EXPECT_EQ(std::count(css.begin(), css.end(), '{'), std::count(css.begin(), css.end(), '}'));
  std::string ie8 = text("ie_8.js");
  for (const char* piece : {"\"menu\"", "\"menu-z\"", "\"menu-brand\"", "navbar-toggle", "insertBefore"})
    EXPECT_NE(ie8.find(piece), std::string::npos) << piece;
}

// Picture sizes, read from the files' own headers.
struct Size {
  uint32_t w = 0, h = 0;
  bool operator==(const Size&) const = default;
};
// This lets gtest print a failing size as "WxH".
std::ostream& operator<<(std::ostream& o, const Size& s) { return o << s.w << "x" << s.h; }

// Each byte is cast through uint8_t first, so a negative char does not spread sign bits into the
// result.
uint32_t be32(std::string_view b, size_t p) {
  return uint32_t(uint8_t(b[p])) << 24 | uint32_t(uint8_t(b[p + 1])) << 16 | uint32_t(uint8_t(b[p + 2])) << 8 |
         uint8_t(b[p + 3]);
}
uint32_t be16(std::string_view b, size_t p) { return uint32_t(uint8_t(b[p])) << 8 | uint8_t(b[p + 1]); }
uint32_t le16(std::string_view b, size_t p) { return uint8_t(b[p]) | uint32_t(uint8_t(b[p + 1])) << 8; }
// For example, the bytes 01 00 02 00 give 1 | 2 << 16 = 0x20001.
uint32_t le32(std::string_view b, size_t p) { return le16(b, p) | le16(b, p + 2) << 16; }

std::optional<Size> pngSize(std::string_view b) {
  // The PNG signature must be followed by an IHDR chunk, whose width and height are big-endian at
  // bytes 16 and 20.
  if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return Size{be32(b, 16), be32(b, 20)};
}

std::optional<Size> jpegSize(std::string_view b) {
  // The image must start with the JPEG start-of-image marker, FF D8.
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return std::nullopt;
  size_t p = 2;
  while (p + 4 <= b.size()) {
    if (uint8_t(b[p]) != 0xFF) return std::nullopt;
    uint8_t m = uint8_t(b[p + 1]);
    // A segment length counts its own two bytes but not the marker, hence the step of 2 + len
    // below.
    uint32_t len = be16(b, p + 2);
    // These are the frame markers from C0 to CF. C4, C8 and CC are left out because they are not
    // frames.
    bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    // The frame header holds the height at offset 5 and then the width at offset 7, so the two are
    // swapped into Size{w, h}.
    if (sof && p + 9 <= b.size()) return Size{be16(b, p + 7), be16(b, p + 5)};
    p += 2 + len;
  }
  return std::nullopt;
}

TEST(WebContent, PicturesHaveTheirSizes) {
  std::map<std::string, Size> png = {{"lock.png", {36, 36}}};
  for (const auto& f : kInventory)
    if (f.ends_with(".png") && f != "lock.png") png[f] = {24, 24};
  // There are 20 pictures, all but lock.png expected at 24x24.
  EXPECT_EQ(png.size(), 20u);
  for (const auto& [f, size] : png) {
    std::string b = text(f);
    auto got = pngSize(b);
    ASSERT_TRUE(got) << f << " is not a PNG";
    EXPECT_EQ(*got, size) << f;
    // A file that ends with the IEND chunk was not cut short.
    EXPECT_TRUE(b.ends_with(std::string_view("IEND\xae\x42\x60\x82", 8))) << f << " is cut short";
  }
  // top.jpg is expected at width 20 and height 100.
  for (const auto& [f, size] : std::map<std::string, Size>{{"top.jpg", {20, 100}}, {"footer.jpg", {10, 20}}}) {
    std::string b = text(f);
    auto got = jpegSize(b);
    ASSERT_TRUE(got) << f << " is not a JPEG";
    EXPECT_EQ(*got, size) << f;
    // A JPEG must end with its end-of-image marker.
    EXPECT_TRUE(b.ends_with("\xFF\xD9")) << f;
  }
}

TEST(WebContent, FaviconHoldsAn8BitAndA32BitImageOf16x16) {
  std::string b = text("favicon.ico");
  ASSERT_GE(b.size(), 6u);
  // The icon header has a reserved 0, then the type, then the image count, each little-endian in
  // 16 bits.
  EXPECT_EQ(le16(b, 0), 0u);
  EXPECT_EQ(le16(b, 2), 1u) << "type 1 = icon";
  uint32_t count = le16(b, 4);
  ASSERT_EQ(count, 2u);
  std::set<uint32_t> depths;
  for (uint32_t i = 0; i < count; ++i) {
    // Directory entries are 16 bytes each and start after the 6-byte header.
    size_t d = 6 + 16 * i;
    ASSERT_LE(d + 16, b.size());
    EXPECT_EQ(uint8_t(b[d]), 16) << "width";
    EXPECT_EQ(uint8_t(b[d + 1]), 16) << "height";
    uint32_t bits = le16(b, d + 6), size = le32(b, d + 8), offset = le32(b, d + 12);
    depths.insert(bits);
    // The sum is taken in 64 bits, so a large offset cannot wrap around and pass the check.
    ASSERT_LE(uint64_t(offset) + size, b.size());
    // The image itself: a bitmap header (40 bytes) of the same size and depth, or a PNG.
    std::string_view img(b.data() + offset, size);
    if (auto p = pngSize(img)) {
      EXPECT_EQ(*p, (Size{16, 16}));
    } else {
      ASSERT_GE(img.size(), 40u);
      // A bitmap inside an icon states twice its height, because the colour rows and the mask rows
      // are stacked.
      EXPECT_EQ(le32(img, 0), 40u);
      EXPECT_EQ(le32(img, 4), 16u);
      EXPECT_EQ(le32(img, 8), 32u) << "colour rows and mask rows";
      EXPECT_EQ(le16(img, 14), bits);
      // An 8-bit image has a palette of 256 four-byte colours. The mask takes 16 rows of 4 bytes.
      // So 8 bits give 40 + 1024 + 256 + 64 = 1384 bytes, and 32 bits give 40 + 0 + 1024 + 64 =
      // 1128.
      size_t palette = bits == 8 ? 256 * 4 : 0, pixels = 16 * 16 * bits / 8, mask = 16 * 4;
      EXPECT_EQ(img.size(), 40 + palette + pixels + mask);
    }
  }
  // The two images must differ in depth, one 8-bit and one 32-bit.
  EXPECT_EQ(depths, (std::set<uint32_t>{8, 32}));
}

}  // namespace
