#pragma once
// A running file service for the cloud tests: a temporary home folder, the built-in web
// content, tessaro.ini with a free loopback port, WebSrv and WebUnit started. Log lines are
// kept in memory (logText, logCount) unless a test asks for the log files (logToFiles, then
// logAll, logSince); users.txt is left to the test unless it asks for the test users
// (addTestUsers). Helpers log an HttpClient in, ask for folder pages, and read the disk,
// the link table and the pages.
#include "cloud/passwords.h"
#include "cloud/webcontent.h"
#include "cloud/webunit.h"
#include "server/websrv.h"
#include "tests/support/testhome.h"
#include "tests/support/testhttp.h"
#include "util/folders.h"
#include "util/resources.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CloudFixture : public ::testing::Test {
 protected:
  TempHome home;
  int port = 0;
  int sslPort = 0;
  // Password of every test user (stored in the clear, as an older list holds them).
  static constexpr const char* kPw = "Pw-123";

  void SetUp() override;
  void TearDown() override;

  // Settings lines written to tessaro.ini besides Port (before startServer).
  std::string extraIni = "LangId=en\r\n";
  // users.txt lines written by startServer; when empty, users.txt is left as the test made it.
  std::string usersTxt;
  // Sets usersTxt to bob, alice, admin and eve, each with kPw.
  void addTestUsers();
  // Log lines go to the log files of the home folder instead of memory.
  void logToFiles();

  void writeIni();
  // Writes tessaro.ini (and users.txt) and starts the service; true when the listener runs.
  bool startServer();
  void stopServer();

  std::string url(const std::string& pathAndQuery) const;
  std::string surl(const std::string& pathAndQuery) const;
  // Posts a login form (Uid, Pw, btLogin) to path and returns the answer.
  HttpResult postLogin(HttpClient& c, const std::string& uid, const std::string& pw, const std::string& path = "/");
  // Logs the client in as uid; true when the answer says so.
  bool login(HttpClient& c, const std::string& uid, const std::string& pw = kPw);
  // GET "/?" + query.
  HttpResult page(HttpClient& c, const std::string& query, const std::vector<std::string>& headers = {});
  // GET "/?cmd=" + cmd + "&fn=" + fn (fn percent-encoded here, "/" and ":" kept).
  HttpResult cmd(HttpClient& c, const std::string& cmd, const std::string& fn, const std::string& extra = "",
                 const std::vector<std::string>& headers = {});

  // Full path below the files folder (FilePath = home + "files/").
  std::string files(const std::string& rel = "") const { return home.path() + "files/" + rel; }
  // Writes a file below the files folder; returns its full path.
  std::string put(const std::string& rel, const std::string& bytes = "x") const;
  void mkdir(const std::string& rel) const;
  bool exists(const std::string& full) const;
  std::string readFile(const std::string& full) const;

  // Log lines kept in memory: all of them joined by "\n"; the number of lines holding part.
  static std::string logText();
  static size_t logCount(const std::string& part);
  // The whole log file(s) of the home folder; lines written since mark().
  std::string logAll() const;
  void mark();
  std::string logSince() const;
  // Lines of links.txt (empty when missing).
  std::vector<std::string> linkLines() const;

 private:
  size_t logMark_ = 0;
  bool logToFiles_ = false;
};

// Percent-encodes a value for a query (UTF-8 bytes; "/", ":" and "*" kept as pages send them).
std::string q(const std::string& v);
// Number of times part occurs in s.
size_t countOf(const std::string& s, const std::string& part);
// The current folder of a folder page (the fn of its refresh link, still encoded);
// empty when body is no folder page.
std::string currentLnk(const std::string& body);
inline bool isFolderPage(const std::string& body) {
  return body.find("<table class=\"list table table-striped\">") != std::string::npos;
}
// Text of the message box of a page; empty when it has none.
std::string msgBox(const std::string& body);
// Rows of a folder page's table (what follows its header row); empty when there is no table.
std::string rows(const std::string& body);
