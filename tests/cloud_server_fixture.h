#pragma once
// A running file service for tests: a temporary home folder, tessaro.ini with a free
// loopback port, the built-in web content, WebSrv and WebUnit started; log lines are
// captured in memory.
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

#include <mutex>
#include <string>
#include <vector>

namespace cloudtest {

inline std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& logLines() {
  static std::vector<std::string> v;
  return v;
}
inline void captureLog(const std::string& line) {
  std::lock_guard<std::mutex> g(logMutex());
  logLines().push_back(line);
}
// All captured lines joined by "\n".
inline std::string logText() {
  std::lock_guard<std::mutex> g(logMutex());
  std::string s;
  for (auto& l : logLines()) s += l + "\n";
  return s;
}
inline size_t logCount(const std::string& part) {
  std::lock_guard<std::mutex> g(logMutex());
  size_t n = 0;
  for (auto& l : logLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// Form body of a login post (values as typed; encoded here).
inline std::string loginBody(const std::string& uid, const std::string& pw) {
  return "Uid=" + urlEncode(uid, true) + "&Pw=" + urlEncode(pw, true) + "&btLogin=Login";
}

class CloudServer : public ::testing::Test {
 protected:
  TempHome home;
  int port = 0;
  int sslPort = 0;

  // Settings lines added to tessaro.ini (besides Port) before start.
  std::string extraIni = "LangId=en\r\n";

  void SetUp() override {
    initServerPaths();
    LogProc = captureLog;
    {
      std::lock_guard<std::mutex> g(logMutex());
      logLines().clear();
    }
    setResourceStore(webContentEntries());
    port = freeLoopbackPort();
    loginCount = 0;
    setLinks(nullptr);
  }

  void TearDown() override {
    stopServer();
    SslPort = 0;  // process-wide values a test may have changed
    UploadExt.clear();
  }

  void writeIni() {
    home.write("tessaro.ini", "[Tessaro]\r\nPort=" + std::to_string(port) + "\r\n" + extraIni);
  }

  // Writes tessaro.ini and starts the service; true when the listener runs.
  bool startServer() {
    writeIni();
    WebSrv = new TWebSrv;
    WebUnit = new TWebUnit;
    return WebUnit->Start();
  }

  void stopServer() {
    if (WebSrv) WebSrv->Stop();
    delete WebUnit;
    WebUnit = nullptr;
    delete WebSrv;
    WebSrv = nullptr;
    LogProc = captureLog;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string surl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(sslPort) + path;
  }

  // Posts a login to path and returns the answer.
  HttpResult login(HttpClient& c, const std::string& uid, const std::string& pw, const std::string& path = "/") {
    return c.post(url(path), loginBody(uid, pw));
  }
};

}  // namespace cloudtest
