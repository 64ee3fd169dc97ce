/*
 * Implements the CloudFixture helpers around an in-process file service. SetUp prepares server
 * paths, in-memory log capture, the built-in web content and a free port. The test then adjusts
 * extraIni or usersTxt and calls startServer, which writes tessaro.ini and users.txt and creates
 * the process-wide WebSrv and WebUnit. Log lines pass through the global LogProc: either into a
 * mutex-guarded vector read by logText and logCount, or, after logToFiles, into the log folder
 * read by logAll and logSince. TearDown stops the server and resets the process-wide values. Free
 * functions cut pieces out of returned HTML by fixed markup strings.
 */
#include "tests/support/cloudfixture.h"

#include "cloud/webcontent.h"
#include "util/folders.h"
#include "util/resources.h"
#include "util/text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace {
// The test thread and any server thread that logs share this list, so every access takes logMutex.
std::mutex logMutex;
std::vector<std::string> logLines;

void captureLog(const std::string& line) {
  std::lock_guard<std::mutex> g(logMutex);
  logLines.push_back(line);
}
}  // namespace

void CloudFixture::SetUp() {
  initServerPaths();
  // Routes the global log hook into memory. The list is then emptied, so logText and logCount see
  // only this test's lines.
  LogProc = captureLog;
  {
    std::lock_guard<std::mutex> g(logMutex);
    logLines.clear();
  }
  setResourceStore(webContentEntries());
  port = freeLoopbackPort();
  loginCount = 0;
  setLinks(nullptr);
}

void CloudFixture::TearDown() {
  stopServer();
  SslPort = 0;  // process-wide values a test may have changed
  UploadExt.clear();
}

void CloudFixture::addTestUsers() {
  // Lines end in CR LF and hold the password in the clear, for example "bob=Pw-123\r\n".
  usersTxt = std::string("bob=") + kPw + "\r\nalice=" + kPw + "\r\nadmin=" + kPw + "\r\neve=" + kPw + "\r\n";
}

void CloudFixture::logToFiles() {
  logToFiles_ = true;
  // The new hook takes effect at once. logToFiles_ is set so that stopServer reinstalls the file
  // logger rather than memory capture.
  LogProc = writeLogLine;
}

void CloudFixture::writeIni() {
  home.write("tessaro.ini", "[Tessaro]\r\nPort=" + std::to_string(port) + "\r\n" + extraIni);
}

// extraIni and usersTxt must be set before this call. An existing users.txt is overwritten only
// when usersTxt is non-empty.
bool CloudFixture::startServer() {
  writeIni();
  if (!usersTxt.empty()) home.write("users.txt", usersTxt);
  WebSrv = new TWebSrv;
  WebUnit = new TWebUnit;
  // The return value is whatever WebUnit->Start reports.
  return WebUnit->Start();
}

void CloudFixture::stopServer() {
  // Both pointers are nulled after deletion, so a second call (TearDown after the test's own
  // stopServer) only restores LogProc.
  if (WebSrv) WebSrv->Stop();
  delete WebUnit;
  WebUnit = nullptr;
  delete WebSrv;
  WebSrv = nullptr;
  // Reinstalls the log hook this test chose.
  LogProc = logToFiles_ ? writeLogLine : captureLog;
}

std::string CloudFixture::url(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port) + p; }

std::string CloudFixture::surl(const std::string& p) const {
  // Uses sslPort, which SetUp never sets, so a test must assign it before calling this.
  return "https://127.0.0.1:" + std::to_string(sslPort) + p;
}

HttpResult CloudFixture::postLogin(HttpClient& c, const std::string& uid, const std::string& pw,
                                   const std::string& path) {
  // Both values are encoded with urlEncode(..., true), unlike q, which passes false.
  return c.post(url(path), "Uid=" + urlEncode(uid, true) + "&Pw=" + urlEncode(pw, true) + "&btLogin=Login");
}

bool CloudFixture::login(HttpClient& c, const std::string& uid, const std::string& pw) {
  HttpResult r = postLogin(c, uid, pw);
  // Success needs status 200 and the "Logout [" text of a signed-in page. A rejected login that
  // still answers 200 yields false.
  return r.status == 200 && r.body.find("Logout [") != std::string::npos;
}

HttpResult CloudFixture::page(HttpClient& c, const std::string& query, const std::vector<std::string>& headers) {
  return c.get(url("/?" + query), headers);
}

HttpResult CloudFixture::cmd(HttpClient& c, const std::string& cmd, const std::string& fn, const std::string& extra,
                             const std::vector<std::string>& headers) {
  // Only fn is encoded here. extra is appended as given, so it must start with "&" and be encoded
  // already.
  return page(c, "cmd=" + cmd + "&fn=" + q(fn) + extra, headers);
}

std::string CloudFixture::put(const std::string& rel, const std::string& bytes) const {
  return home.write("files/" + rel, bytes);
}

void CloudFixture::mkdir(const std::string& rel) const { fs::create_directories(files(rel)); }

bool CloudFixture::exists(const std::string& full) const {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symbolic link still counts as existing. An
  // error counts as missing.
  return fs::exists(fs::symlink_status(full, ec));
}

std::string CloudFixture::readFile(const std::string& full) const {
  std::ifstream i(full, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened gives an empty string.
  s << i.rdbuf();
  return s.str();
}

std::string CloudFixture::logText() {
  std::lock_guard<std::mutex> g(logMutex);
  std::string s;
  // Every line, including the last, ends with "\n".
  for (auto& l : logLines) s += l + "\n";
  return s;
}

size_t CloudFixture::logCount(const std::string& part) {
  std::lock_guard<std::mutex> g(logMutex);
  size_t n = 0;
  for (auto& l : logLines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::string CloudFixture::logAll() const {
  std::string out;
  std::error_code ec;
  std::vector<std::string> names;
  // Only ".log" files are read, and they are sorted by path so the order is stable. A missing log
  // folder sets ec and gives an empty string.
  for (auto& e : fs::directory_iterator(home.path() + "log", ec))
    if (e.path().extension() == ".log") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  for (auto& n : names) out += readFile(n);
  return out;
}

// Stores a byte offset into logAll's text, not a line count.
void CloudFixture::mark() { logMark_ = logAll().size(); }

std::string CloudFixture::logSince() const {
  std::string all = logAll();
  // If the log has become shorter than the mark, the whole log is returned instead of calling
  // substr past its end.
  return logMark_ <= all.size() ? all.substr(logMark_) : all;
}

std::vector<std::string> CloudFixture::linkLines() const {
  std::vector<std::string> out;
  std::string t = home.read("links.txt");
  std::istringstream s(t);
  std::string line;
  while (std::getline(s, line)) {
    // Strips the CR of CR LF lines; blank lines are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string q(const std::string& v) { return urlEncode(v, false); }

size_t countOf(const std::string& s, const std::string& part) {
  size_t n = 0;
  // Each search resumes after the previous match, so matches never overlap: countOf("aaa", "aa")
  // is 1.
  for (size_t i = s.find(part); i != std::string::npos; i = s.find(part, i + part.size())) ++n;
  return n;
}

std::string currentLnk(const std::string& body) {
  const std::string key = "<a href=\"?cmd=refs&fn=";
  size_t i = body.find(key);
  if (i == std::string::npos) return "";
  i += key.size();
  size_t j = body.find('"', i);
  // With no closing quote, j is npos and substr returns the rest of the body.
  return body.substr(i, j - i);
}

std::string msgBox(const std::string& body) {
  const std::string key = "<div class=\"msg alert alert-success\">";
  size_t i = body.find(key);
  if (i == std::string::npos) return "";
  i += key.size();
  // With no "</div>", the length is huge and the rest of the body is returned.
  return body.substr(i, body.find("</div>", i) - i);
}

std::string rows(const std::string& body) {
  const std::string header = "<th class=\"right\" align=right>Size</th></tr>";
  size_t i = body.find(header);
  if (i == std::string::npos) return "";
  i += header.size();
  return body.substr(i, body.find("</table>", i) - i);
}
