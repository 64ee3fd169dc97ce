#pragma once
// A TWebSrv of its own for one test: a temporary home folder, a free loopback port, the
// listener bound to 127.0.0.1 and a handler the test sets as a lambda.
#include "server/listener.h"
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhome.h"

#include <functional>
#include <memory>
#include <string>

class TestServer {
 public:
  using Handler = std::function<void(TWebRes&)>;

  TestServer() {
    initServerPaths();
    listenerLimits = ListenerLimits();
    listenerLimits.bindAddress = "127.0.0.1";
    HttpPort = freeLoopbackPort();
    SslPort = 0;
    BodyLimitProc = nullptr;
    srv = std::make_unique<TWebSrv>();
  }
  ~TestServer() {
    srv.reset();
    handler() = nullptr;
    BodyLimitProc = nullptr;
    HttpPort = 8080;
    SslPort = 0;
    listenerLimits = ListenerLimits();
  }

  // The handler every TestServer calls (THttpCom is a plain function).
  static Handler& handler() {
    static Handler h;
    return h;
  }
  static std::string call(TWebRes& wr) {
    if (handler()) handler()(wr);
    return {};
  }

  bool start() { return srv->Start(&TestServer::call); }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(HttpPort) + path;
  }
  std::string surl(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(SslPort) + path;
  }
  // Today's log file of the home folder.
  std::string logText() const;

  TempHome home;
  std::unique_ptr<TWebSrv> srv;
};

#include "util/datetime.h"
inline std::string TestServer::logText() const { return home.read("log/tessaro_" + fmtYmd(nowDT()) + ".log"); }
