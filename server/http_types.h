#pragma once
// What the request object sees of the listener: the request, the response being built
// and the client's session.
#include "util/stream.h"
#include "util/strlist.h"
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One client session (cookie IDHTTPSESSIONID). content holds name=value lines; every
// access takes lock (re-entrant).
struct TSession {
  std::string id;        // 32 lower-case hex digits; guarded by lock
  std::string remoteIp;  // guarded by lock
  TStrings content;      // guarded by lock
  std::recursive_mutex lock;
  std::atomic<int64_t> lastUse{0};  // steady clock, nanoseconds
};
using SessionPtr = std::shared_ptr<TSession>;

struct TRequestInfo {
  std::string command;         // "GET", "HEAD" or "POST"
  std::string version;         // "HTTP/1.1"
  std::string uri;             // as sent
  std::string document;        // path, percent-decoded
  std::string queryParams;     // raw query string
  std::string formParams;      // raw url-encoded form body
  std::string unparsedParams;  // form body and query joined by "&"
  std::string contentType;
  std::string charSet;         // set by the server first
  std::string remoteIP;
  std::string host;
  std::string from, userAgent, referer, accept, acceptCharSet, username;
  int localPort = 0;
  // Every header as received (name, value), for anything not listed above.
  std::vector<std::pair<std::string, std::string>> headers;
  // Body of a POST that is not url-encoded: memory up to 1 MiB, else a file under tmp/.
  // Null when there is none.
  std::unique_ptr<TStream> postStream;
  // Cookies sent by the client, "name=value" each.
  std::vector<std::string> cookies;

  // First header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

struct TResponseInfo {
  std::string charSet;                    // response charset ("utf-8")
  std::string contentType;                // empty: the listener's default (text/html)
  std::string contentText;                // body when contentStream is null
  std::unique_ptr<TStream> contentStream; // body streamed from a file or memory
  int responseNo = 200;
  std::vector<std::string> customHeaders; // raw "Name: value" lines
  std::vector<std::string> cookies;       // Set-Cookie values ("NAME=value; attrs")
};
