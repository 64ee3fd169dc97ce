#pragma once
// A running file service for the folder page, command, path and link tests: a temporary
// home folder, the built-in web content, tessaro.ini with a free loopback port, WebSrv
// and WebUnit started, users.txt with test users, and helpers to log an HttpClient in,
// ask for folder pages, and read the disk, the link table and the log file.
#include "cloud/webunit.h"
#include "server/websrv.h"
#include "tests/support/testhome.h"
#include "tests/support/testhttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CloudFixture : public ::testing::Test {
 protected:
  TempHome home;
  int port = 0;
  // Password of every test user (stored in the clear, as an older list holds them).
  static constexpr const char* kPw = "Pw-123";

  void SetUp() override;
  void TearDown() override;

  // Settings lines written to tessaro.ini besides Port (before startServer).
  std::string extraIni = "LangId=en\r\n";
  // users.txt lines (before startServer).
  std::string usersTxt;
  bool startServer();
  void stopServer();

  std::string url(const std::string& pathAndQuery) const;
  // Logs the client in as uid (POST of Uid/Pw); true when the answer says so.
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

  // The whole log file(s) of the home folder; lines written since mark().
  std::string logAll() const;
  void mark();
  std::string logSince() const;
  // Lines of links.txt (empty when missing).
  std::vector<std::string> linkLines() const;

 private:
  size_t logMark_ = 0;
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
