#pragma once
// Shared pieces of the page, file and upload tests: a request object built without a
// listener, and a real listener on a loopback port with a replaceable handler.
#include "server/http_types.h"
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhome.h"
#include "tests/support/testhttp.h"
#include "util/stream.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pagestest {

// A request object for a document and query, with an optional body (memory stream).
struct DirectReq {
  TRequestInfo req;
  TResponseInfo res;
  std::unique_ptr<TWebRes> wr;

  DirectReq(TWebSrv& ws, const std::string& doc, const std::string& query = "", const std::string& contentType = "",
            std::unique_ptr<TStream> body = nullptr) {
    req.command = body ? "POST" : "GET";
    req.version = "HTTP/1.1";
    req.document = doc;
    req.uri = doc + (query.empty() ? "" : "?" + query);
    req.queryParams = query;
    req.unparsedParams = query;
    req.contentType = contentType;
    req.charSet = "utf-8";
    req.remoteIP = "127.0.0.1";
    req.localPort = 8080;
    req.postStream = std::move(body);
    res.charSet = "utf-8";
    wr = std::make_unique<TWebRes>(req, res, nullptr, &ws);
  }
  TWebRes& operator*() { return *wr; }
  TWebRes* operator->() { return wr.get(); }
};

inline std::unique_ptr<TStream> memBody(const std::string& bytes) { return std::make_unique<TMemoryStream>(bytes); }

// The handler the listener calls: one per test, set before the requests.
inline std::function<void(TWebRes&)>& handler() {
  static std::function<void(TWebRes&)> h;
  return h;
}
inline std::string callHandler(TWebRes& wr) {
  if (handler()) handler()(wr);
  return {};
}

// A temporary home with its page folder, and a server listening on a loopback port.
struct Server {
  TempHome home;
  std::unique_ptr<TWebSrv> ws;
  int port = 0;

  Server() {
    initServerPaths();
    ws = std::make_unique<TWebSrv>();
  }
  ~Server() {
    if (ws) ws->Stop();
    handler() = nullptr;
    BodyLimitProc = nullptr;
  }
  void start(std::function<void(TWebRes&)> h) {
    handler() = std::move(h);
    // Bodies beyond 1 MiB are stored (spooled to a file) without a limit.
    BodyLimitProc = [](const TSession*) { return int64_t(-1); };
    HttpPort = freeLoopbackPort();
    SslPort = 0;
    ws->Start(&callHandler);
    port = ws->boundHttpPort() > 0 ? ws->boundHttpPort() : HttpPort;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string html() const { return home.path() + "html"; }
};

// Log lines captured from LogProc while an instance lives.
struct LogCapture {
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::string& lines() {
    static std::string s;
    return s;
  }
  static void sink(const std::string& line) {
    std::lock_guard<std::mutex> g(lock());
    lines() += line + "\n";
  }
  TLogProc saved;
  LogCapture() : saved(LogProc) {
    lines().clear();
    LogProc = &sink;
  }
  ~LogCapture() { LogProc = saved; }
  std::string text() {
    std::lock_guard<std::mutex> g(lock());
    return lines();
  }
};

}  // namespace pagestest
