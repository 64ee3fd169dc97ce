// HTML builders: tables, the request information table, buttons, options and forms.
#include "tests/pages_fixture.h"

#include <gtest/gtest.h>

using namespace pagestest;

namespace {

// Each test gets its own Server, whose constructor prepares the server paths and a TWebSrv. The
// DirectReq objects below borrow that TWebSrv and build their output without a listener.
struct Builders : ::testing::Test {
  Server srv;
};

// PrintBtn splits its argument into items at ";". "name:CAPTION" gives a submit button with that
// caption. A bare name gets its own name in brackets, so "back" becomes "[back]". Each button is
// followed by one space.
TEST_F(Builders, ButtonsFromItems) {
  DirectReq r(*srv.ws, "/");
  EXPECT_EQ(r->PrintBtn("save:[SAVE];back"),
            "<input class=\"btn button\" type=\"submit\" name=\"save\" value=\"[SAVE]\"> "
            "<input class=\"btn button\" type=\"submit\" name=\"back\" value=\"[back]\"> ");
  // An item that starts with a double quote is written out as raw text without the quote, so
  // "\"<br>" yields just "<br>".
  EXPECT_EQ(r->PrintBtn("\"<br>"), "<br>");
  // With CR LF lines, ";" stays inside an item; ATTRS keeps its colons.
  EXPECT_EQ(r->PrintBtn("go:Go;on:onclick=\"a:b\"\r\n\"<hr>\"\r\n"),
            "<input class=\"btn button\" type=\"submit\" name=\"go\" value=\"Go;on\" onclick=\"a:b\"> <hr>");
}

// List2Opt always begins with an empty option. It then turns each "value=Caption" item into an
// option and marks the one equal to the second argument as selected.
TEST_F(Builders, OptionsWithSelection) {
  DirectReq r(*srv.ws, "/");
  const std::string empty = "<option value=\"\"></option>\r\n";
  EXPECT_EQ(r->List2Opt("a=Alpha;b=Beta", "b"), empty +
                                                   "<option value=\"a\">Alpha</option>\r\n"
                                                   "<option value=\"b\" selected=\"selected\">Beta</option>\r\n");
  // The selected value "c" is not in the list, so it is put first as its own option, selected,
  // with the value as caption. The listed items follow unselected.
  EXPECT_EQ(r->List2Opt("a=Alpha;b=Beta", "c"), empty +
                                                   "<option value=\"c\" selected=\"selected\">c</option>\r\n"
                                                   "<option value=\"a\">Alpha</option>\r\n"
                                                   "<option value=\"b\">Beta</option>\r\n");
  // A name given twice takes its first caption; only the first match is selected; an
  // empty caption shows the name.
  EXPECT_EQ(r->List2Opt("x=One;x=Two;y=", "x"), empty +
                                                   "<option value=\"x\" selected=\"selected\">One</option>\r\n"
                                                   "<option value=\"x\">One</option>\r\n"
                                                   "<option value=\"y\">y</option>\r\n");
  // An empty list with an empty selection gives only the leading empty option; no extra selected
  // entry is added for an empty value.
  EXPECT_EQ(r->List2Opt("", ""), empty);
}

// PrintForm reads fields as "name:type:Caption ATTRS". The value of an input comes from the
// request parameter of the same name, decoded from the query, and its double quote is written as
// &#34;.
TEST_F(Builders, FormWithFieldsButtonsAndAction) {
  // %22 and %3C in the query decode to a double quote and "<" before PrintForm sees the value of
  // fn.
  DirectReq r(*srv.ws, "/", "fn=a%22b%3Cc&n=x");
  // With no buttons and an empty action, no form element is written, only the table that "#tab"
  // selects.
  EXPECT_EQ(r->PrintForm("#tab;fn:t:File name", "", ""),
            "<table width=\"100%\"><tr><td>File name</td><td><input class=\"inp\" type=\"text\" name=\"fn\" "
            "size=\"30\" value=\"a&#34;b<c\"></td></tr>\r\n</table>");
  // "#lay:p" switches to inline layout and "#css:big" sets the input class. "skip:x:Nothing" has
  // type x and produces nothing. A non-empty action wraps the output in a POST form with utf-8,
  // and the buttons follow the fields.
  EXPECT_EQ(r->PrintForm("#lay:p;#css:big;n:text:Name: maxlength=\"5\";skip:x:Nothing", "ok:OK", "/do"),
            "<form action=\"/do\" method=\"post\" accept-charset=\"utf-8\">"
            "Name <input class=\"big\" type=\"text\" name=\"n\" size=\"30\" value=\"x\" maxlength=\"5\">\r\n"
            "<input class=\"btn button\" type=\"submit\" name=\"ok\" value=\"OK\"> \r\n</form>\r\n");
  // "#tab" discards what was built before it.
  EXPECT_EQ(r->PrintForm("#lay:p;n:t:Gone;#tab", "", ""), "<table width=\"100%\"></table>");
}

// StringsToTab writes one row per line with ";" splitting cells, so the empty line becomes an
// empty row "<tr></tr>".
TEST_F(Builders, TableFromLines) {
  DirectReq r(*srv.ws, "/");
  TStrings sl;
  sl.add("a;b;c");
  sl.add("");
  sl.add("one");
  EXPECT_EQ(r->StringsToTab(sl),
            "<table>\r\n<tr><td>a</td><td>b</td><td>c</td></tr>\r\n<tr></tr>\r\n<tr><td>one</td></tr>\r\n</table>\r\n");
}

// The information table is produced through a real listener. It must start with the "[Info]" row
// and report the bound port. It must HTML-escape header values such as the User-Agent, and it must
// not echo the query values q and x raw.
TEST_F(Builders, InfoTableOverTheListener) {
  srv.start([](TWebRes& wr) { wr.SendContent(wr.getInfo()); });
  HttpClient c;
  auto r = c.get(srv.url("/info/?q=%3Cscript%3E&x=\"y\""), {"User-Agent: test<agent>"});
  EXPECT_EQ(r.status, 200);
  // rfind with start position 0 is a prefix test: it returns 0 only when the body begins with the
  // header row.
  EXPECT_EQ(r.body.rfind("<table>\r\n<tr><td>[Info]</td><td></td></tr>\r\n", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("<tr><td>Port</td><td>" + std::to_string(srv.port) + "</td></tr>"), std::string::npos);
  // Server::start sets SslPort to 0, so the table has no SSL row.
  EXPECT_EQ(r.body.find("<tr><td>SSL</td>"), std::string::npos);
  EXPECT_NE(r.body.find("<tr><td>UserAgent</td><td>test&lt;agent&gt;</td></tr>"), std::string::npos);
  EXPECT_NE(r.body.find("<tr><td>Document</td><td>/info/</td></tr>"), std::string::npos);
  EXPECT_NE(r.body.find("<tr><td>Command</td><td>GET</td></tr>"), std::string::npos);
  EXPECT_EQ(r.body.find("<script>"), std::string::npos);
  EXPECT_EQ(r.body.find("\"y\""), std::string::npos);
  EXPECT_TRUE(r.body.ends_with("</table>\r\n"));
}

}  // namespace
