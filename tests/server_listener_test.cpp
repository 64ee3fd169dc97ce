// The listener against a real HTTP client: methods, keep-alive, HEAD, request bodies and
// their limits, answers (streams, headers, cookies), errors, slow clients, many
// connections, start and stop.
#include "server/listener.h"
#include "server/session.h"
#include "server/webres.h"
#include "server/websrv.h"
#include "tests/support/testhttp.h"
#include "tests/support/testserver.h"
#include "util/stream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Returns a connected socket to the loopback address, or -1 after closing the socket when connect
// fails.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits (up to 20 s) until the server closes the connection; true when it did.
bool closedByServer(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // poll waits at most 20000 ms; recv returning 0 (orderly close) or below 0 (error) both count
    // as closed, and any data read is thrown away.
    if (::poll(&p, 1, 20000) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Each search resumes one past the last hit, so overlapping matches are counted too.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ListenerTest : public ::testing::Test {
 protected:
  // Each test gets its own TestServer, so ports, handlers and home folders start fresh.
  TestServer ts;
};

TEST_F(ListenerTest, GetHeadPostReachTheHandlerOtherMethodsGet405) {
  std::mutex mu;
  std::vector<std::string> seen;
  // The handler runs on the server's threads, so seen is only touched under mu.
  TestServer::handler() = [&](TWebRes& wr) {
    {
      std::lock_guard lk(mu);
      seen.push_back(wr.Req.command);
    }
    wr.Res.contentText = "hello " + wr.Req.command;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto g = c.get(ts.url("/x"));
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "hello GET");
  EXPECT_EQ(g.header("Content-Type"), "text/html; charset=utf-8");

  auto h = c.head(ts.url("/x"));
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "");
  // HEAD is answered with the length of the body a GET would get, but no body.
  EXPECT_EQ(h.header("Content-Length"), "10");  // the length of "hello HEAD"

  auto p = c.post(ts.url("/x"), "a=1");
  EXPECT_EQ(p.body, "hello POST");

  // These methods are answered 405 without reaching the handler, as the final check on seen shows.
  for (const char* m : {"PUT", "DELETE", "OPTIONS", "PATCH"}) {
    auto r = c.request(m, ts.url("/x"), "", {});
    EXPECT_EQ(r.status, 405) << m;
    EXPECT_EQ(r.header("Allow"), "GET, HEAD, POST") << m;
  }
  std::lock_guard lk(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET", "HEAD", "POST"}));
}

TEST_F(ListenerTest, KeepAliveForHttp11AndForHttp10OnRequest) {
  TestServer::handler() = [](TWebRes& wr) {
    // Doc ends in "/", so /a is seen as "/a/".
    wr.Res.contentText = "doc=" + wr.Doc;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  // Two pipelined HTTP/1.1 requests on one connection, then one that asks to close.
  std::string out = rawExchange(HttpPort,
                                "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /b HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                10000);
  EXPECT_EQ(countOf(out, "HTTP/1.1 200 OK"), 3u) << out;
  EXPECT_NE(out.find("doc=/a/"), std::string::npos);
  EXPECT_NE(out.find("doc=/b/"), std::string::npos);
  EXPECT_NE(out.find("doc=/c/"), std::string::npos);
  // Only the third answer says it will close; the first two keep the connection open.
  EXPECT_EQ(countOf(out, "Connection: close"), 1u);

  // HTTP/1.0 closes after the answer unless it asks for keep-alive.
  out = rawExchange(HttpPort, "GET /d HTTP/1.0\r\n\r\nGET /e HTTP/1.0\r\n\r\n", 10000);
  EXPECT_EQ(countOf(out, "200 OK"), 1u) << out;
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
  out = rawExchange(HttpPort,
                    "GET /f HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                    "GET /g HTTP/1.0\r\n\r\n",
                    10000);
  EXPECT_EQ(countOf(out, "200 OK"), 2u) << out;
  EXPECT_NE(out.find("Connection: keep-alive"), std::string::npos);
}

TEST_F(ListenerTest, ThrowingHandlerGives500WithTheErrorText) {
  TestServer::handler() = [](TWebRes& wr) {
    // Text and headers set before the throw are dropped in favour of the error answer.
    wr.Res.contentText = "page text that must not be sent";
    wr.Res.customHeaders.push_back("X-Page: 1");
    if (wr.rParam("kind") == "std") throw std::runtime_error("disk on fire");
    // A throw that is not a std::exception also gives 500.
    if (wr.rParam("kind") == "other") throw 42;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/?kind=std"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "disk on fire");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Page"), "");
  // The session cookie of a new session survives the error.
  EXPECT_NE(r.header("Set-Cookie").find("IDHTTPSESSIONID="), std::string::npos);
  r = c.get(ts.url("/?kind=other"));
  EXPECT_EQ(r.status, 500);
  // The connection and the server go on.
  r = c.get(ts.url("/?kind=none"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "page text that must not be sent");
}

TEST_F(ListenerTest, MalformedEscapeInAParameterIs500) {
  bool called = false;
  TestServer::handler() = [&](TWebRes&) { called = true; };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  // "100%" is a % with no two hex digits after it; the request fails before the handler runs.
  auto r = c.get(ts.url("/?a=100%"));
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("URL encoding"), std::string::npos) << r.body;
  EXPECT_FALSE(called);
}

TEST_F(ListenerTest, UnansweredRequestGetsAnEmptyDefaultAnswer) {
  // The handler neither sets text nor Sended, so the default answer goes out.
  TestServer::handler() = [](TWebRes&) {};
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/nothing"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Content-Length"), "0");
}

TEST_F(ListenerTest, AnswerHeadersCookiesAndStatus) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.Res.responseNo = 404;
    wr.Res.contentType = "application/json";
    wr.Res.contentText = "{}";
    // "HTTP/1.1" has no colon and is dropped, "X-Two:two" is split at its colon, the custom
    // Content-Length gives way to the real one, and the CR LF inside X-Evil does not start a
    // header of its own.
    wr.Res.customHeaders = {"X-One: 1", "HTTP/1.1", "X-Two:two", "Content-Length: 999",
                            "X-Evil: a\r\nInjected: yes"};
    wr.Res.cookies.push_back("k=v; Path=/");
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{}");
  // "; charset=utf-8" is added to the given type.
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("X-One"), "1");
  EXPECT_EQ(r.header("X-Two"), "two");
  EXPECT_EQ(r.header("Content-Length"), "2");
  EXPECT_EQ(r.header("Injected"), "");
  EXPECT_EQ(c.cookie("k"), "v");
  // A line without a colon is not sent.
  std::string raw = rawExchange(HttpPort, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.find("\r\nHTTP/1.1\r\n"), std::string::npos);
}

// Streams: a file over plain HTTP (sendfile), memory streams, HEAD with a stream.
TEST_F(ListenerTest, StreamsAreSentWholeWithExactLength) {
  // A little over 3 MiB filled with a pattern that repeats every 23 bytes.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  std::string file = ts.home.write("data/big.bin", big);
  TestServer::handler() = [&](TWebRes& wr) {
    if (wr.rParam("m") == "mem")
      wr.Res.contentStream = std::make_unique<TMemoryStream>("memory body");
    else
      wr.Res.contentStream = std::make_unique<TFileStream>(file, TFileStream::Read);
    wr.Res.contentType = "application/octet-stream";
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/?m=file"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
  // EXPECT_TRUE keeps a failure from printing both 3 MiB strings.
  EXPECT_TRUE(r.body == big);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  r = c.get(ts.url("/?m=mem"));
  EXPECT_EQ(r.body, "memory body");
  r = c.head(ts.url("/?m=file"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(r.body, "");
  // The connection is still usable after HEAD.
  r = c.get(ts.url("/?m=mem"));
  EXPECT_EQ(r.body, "memory body");
}

// Bodies: small ones in memory, large ones in an unnamed file under tmp/, limits asked
// from BodyLimitProc, 413 without it.
TEST_F(ListenerTest, BodiesAreSpooledAndLimited) {
  struct Seen {
    // -1 stays when the request has no postStream.
    int64_t size = -1;
    bool file = false;
    std::string head;
    std::string formParams;
  };
  std::mutex mu;
  Seen seen;
  std::atomic<int> calls{0};
  TestServer::handler() = [&](TWebRes& wr) {
    ++calls;
    std::lock_guard lk(mu);
    seen = Seen();
    if (wr.Req.postStream) {
      seen.size = wr.Req.postStream->size();
      seen.file = dynamic_cast<TFileStream*>(wr.Req.postStream.get()) != nullptr;
      char buf[8] = {};
      // Reads from the start, whatever position spooling left the stream at.
      wr.Req.postStream->seek(0);
      size_t n = wr.Req.postStream->read(buf, 7);
      seen.head.assign(buf, n);
    }
    seen.formParams = wr.Req.formParams;
    wr.Res.contentText = "ok";
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  std::string small(1000, 'x');
  auto r = c.post(ts.url("/up"), "HEADER-" + small, "application/octet-stream");
  EXPECT_EQ(r.status, 200);
  {
    std::lock_guard lk(mu);
    // 7 bytes of "HEADER-" plus 1000 x's.
    EXPECT_EQ(seen.size, 1007);
    EXPECT_FALSE(seen.file);
    EXPECT_EQ(seen.head, "HEADER-");
  }

  // Without a limit installed: 1 MiB at most; the handler is not called.
  std::string big = "HEADER-" + std::string(2 * 1024 * 1024, 'y');
  int before = calls;
  r = c.post(ts.url("/up"), big, "application/octet-stream");
  EXPECT_EQ(r.status, 413) << r.error;
  EXPECT_EQ(calls, before);

  // A limit that depends on the session: lifted for a logged-in client.
  std::atomic<int> asked{0};
  // Returns the allowed body size in bytes: 1 MiB without a session or uid, -1 for a logged-in
  // session, whose 2 MiB body then passes.
  BodyLimitProc = [&](const TSession* s) -> int64_t {
    ++asked;
    if (!s) return 1 << 20;
    // The session is locked while reading its content, since other requests may change it at the
    // same time; const_cast is needed only to reach the lock.
    std::lock_guard lk(const_cast<TSession*>(s)->lock);
    return s->content.values("uid").empty() ? (1 << 20) : -1;
  };
  r = c.post(ts.url("/up"), big, "application/octet-stream");
  EXPECT_EQ(r.status, 413);
  EXPECT_GE(asked, 1);
  // The current handler is copied into the lambda, so the wrapper can call it without calling
  // itself.
  TestServer::handler() = [&, inner = TestServer::handler()](TWebRes& wr) {
    if (wr.rParam("login") == "1") wr.wSession("uid", "alice");
    inner(wr);
  };
  // A separate client, so only its cookie carries the logged-in session.
  HttpClient user;
  EXPECT_EQ(user.get(ts.url("/?login=1")).status, 200);
  r = user.post(ts.url("/up"), big, "application/octet-stream");
  EXPECT_EQ(r.status, 200) << r.error;
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.size, static_cast<int64_t>(big.size()));
    // The large body was spooled to a file instead of memory.
    EXPECT_TRUE(seen.file);
    EXPECT_EQ(seen.head, "HEADER-");
  }
  // Nothing is left in tmp/ once the request has ended.
  std::error_code ec;
  size_t left = 0;
  // With ec the loop does not throw when tmp/ is missing, which also counts as empty.
  for (auto& e : std::filesystem::directory_iterator(ts.home.path() + "tmp", ec)) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(left, 0u);

  // A chunked body without a length is counted as it arrives.
  std::string chunked = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "7\r\nHEADER-\r\n3\r\nabc\r\n0\r\n\r\n";
  // The chunk sizes 7 and 3 give a 10-byte body.
  std::string out = rawExchange(HttpPort, chunked);
  EXPECT_NE(out.find("200 OK"), std::string::npos) << out;
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(seen.size, 10);
  }
  std::string hugeChunk = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
  std::string piece(256 * 1024, 'z');
  char len[32];
  // Chunk sizes are hex, so 256 KiB is written "40000".
  std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
  // Six chunks make 1.5 MiB with no session, so the limit procedure allows 1 MiB and the upload is
  // cut off with 413.
  for (int i = 0; i < 6; ++i) hugeChunk += len + piece + "\r\n";
  hugeChunk += "0\r\n\r\n";
  out = rawExchange(HttpPort, hugeChunk);
  EXPECT_NE(out.find("413"), std::string::npos) << out.substr(0, 200);
}

// "Expect: 100-continue": the go-ahead only for a body that will be taken.
TEST_F(ListenerTest, ContinueOnlyForAcceptedBodies) {
  TestServer::handler() = [](TWebRes& wr) {
    // -1 marks a request that arrived without a body stream.
    wr.Res.contentText = "got " + std::to_string(wr.Req.postStream ? wr.Req.postStream->size() : -1);
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  std::string out = rawExchange(HttpPort,
                                "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
                                "Expect: 100-continue\r\nConnection: close\r\n\r\nhello");
  // The interim 100 Continue must come first and be followed straight by the final 200.
  EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", 0), 0u) << out;
  EXPECT_NE(out.find("got 5"), std::string::npos);
  out = rawExchange(HttpPort,
                    "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 5000000\r\n"
                    "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 413", 0), 0u) << out;
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
}

// Stop lets a running request finish, closes idle connections, and then returns.
TEST_F(ListenerTest, StopLetsRunningRequestsFinish) {
  std::mutex mu;
  std::condition_variable cv;
  bool inHandler = false, release = false;
  // The handler signals that it runs and then waits until the test releases it.
  TestServer::handler() = [&](TWebRes& wr) {
    std::unique_lock lk(mu);
    inHandler = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    wr.Res.contentText = "finished";
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  int idle = connectLoopback(HttpPort);
  HttpResult r;
  std::thread client([&] {
    HttpClient c;
    r = c.get(ts.url("/"));
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return inHandler; });
  }
  // Stop waits for the running request, so it is called on its own thread while the test goes on.
  std::thread stopper([&] { ts.srv->Stop(); });
  // Checked while the handler still blocks, so the idle connection is closed before the running
  // request ends.
  EXPECT_TRUE(closedByServer(idle));  // the idle one goes at once
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  client.join();
  stopper.join();
  ::close(idle);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "finished");
  EXPECT_FALSE(ts.srv->Active());
  EXPECT_EQ(ts.srv->listener()->connections(), 0);
}

TEST_F(ListenerTest, FormBodiesBecomeParametersBeforeTheQuery) {
  std::string got;
  TestServer::handler() = [&](TWebRes& wr) {
    got = wr.Req.unparsedParams + "|" + wr.rParam("a") + "|" + wr.rParam("b");
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  c.post(ts.url("/?a=query&b=2"), "a=form");
  // Form parameters come first in unparsedParams, so rParam("a") finds the form's value ahead of
  // the query's.
  EXPECT_EQ(got, "a=form&a=query&b=2|form|2");
  // Past the in-memory limit for forms: 413.
  listenerLimits.formLimit = 1000;  // read at Start
  // The server is started again so the new formLimit takes effect.
  ASSERT_TRUE(ts.start());
  auto r = c.post(ts.url("/"), "a=" + std::string(2000, 'x'));
  EXPECT_EQ(r.status, 413);
}

TEST_F(ListenerTest, OversizedHeaderAndBadRequestsCloseTheConnection) {
  TestServer::handler() = [](TWebRes& wr) { wr.Sended = true; };
  ASSERT_TRUE(ts.start());
  // A 20000-byte header line gives 431, a line that is no request gives 400, and so does an
  // encoded NUL in the path.
  std::string out = rawExchange(HttpPort, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 431", 0), 0u) << out.substr(0, 100);
  out = rawExchange(HttpPort, "GARBAGE\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out.substr(0, 100);
  out = rawExchange(HttpPort, "GET /a%00b HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << out.substr(0, 100);
}

// A client that sends part of a header and then nothing, or nothing at all, is dropped.
TEST_F(ListenerTest, SlowAndSilentClientsAreDropped) {
  // Both limits are 300 ms for this test.
  listenerLimits.headerTimeout = std::chrono::milliseconds(300);
  listenerLimits.idleTimeout = std::chrono::milliseconds(300);
  TestServer::handler() = [](TWebRes& wr) { wr.Sended = true; };
  ASSERT_TRUE(ts.start());
  int silent = connectLoopback(HttpPort);
  int slow = connectLoopback(HttpPort);
  ASSERT_GE(silent, 0);
  ASSERT_GE(slow, 0);
  // The slow one keeps sending a byte now and then but never ends its header.
  std::atomic<bool> done{false};
  // One byte every 50 ms keeps the connection busy, yet it is closed once the header takes longer
  // than the header timeout.
  std::thread drip([&] {
    const char* h = "GET / HTTP/1.1\r\nX-Slow: ";
    (void)!::send(slow, h, strlen(h), MSG_NOSIGNAL);
    while (!done) {
      if (::send(slow, "a", 1, MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  EXPECT_TRUE(closedByServer(silent));
  EXPECT_TRUE(closedByServer(slow));
  done = true;
  drip.join();
  ::close(silent);
  ::close(slow);
  // A client that stops sending its body is dropped too.
  listenerLimits.ioTimeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(ts.start());
  int body = connectLoopback(HttpPort);
  std::string req = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc";
  (void)!::send(body, req.data(), req.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closedByServer(body));
  ::close(body);
}

// Idle connections hold no one up: with 500 open and silent, a new client is served.
TEST_F(ListenerTest, FiveHundredIdleConnectionsDoNotBlockTheNext) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.Res.contentText = "served";
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = connectLoopback(HttpPort);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // Half of them even started a request.
  for (size_t i = 0; i < idle.size(); i += 2) (void)!::send(idle[i], "GET / HT", 8, MSG_NOSIGNAL);
  HttpClient c;
  auto r = c.get(ts.url("/"));
  EXPECT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(r.body, "served");
  for (int fd : idle) ::close(fd);
}

// A handler that blocks does not stall other connections.
TEST_F(ListenerTest, BlockingHandlerDoesNotStallOthers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TestServer::handler() = [&](TWebRes& wr) {
    if (wr.rParam("block") == "1") {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
    }
    wr.Res.contentText = "ok";
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  // The blocking request runs on its own thread; the five requests below must be answered while it
  // waits.
  std::thread blocked([&] {
    HttpClient c;
    EXPECT_EQ(c.get(ts.url("/?block=1")).body, "ok");
  });
  HttpClient c;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.get(ts.url("/")).body, "ok");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  blocked.join();
}

TEST_F(ListenerTest, StartStopAndPorts) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.Res.contentText = "one";
    wr.Sended = true;
  };
  EXPECT_FALSE(ts.srv->Active());
  // Stop on a server that is not running returns false.
  EXPECT_FALSE(ts.srv->Stop());
  ASSERT_TRUE(ts.start());
  EXPECT_TRUE(ts.srv->Active());
  EXPECT_FALSE(portFree(HttpPort));
  EXPECT_EQ(ts.srv->Url, "http://" + ts.srv->getIp() + ":" + std::to_string(HttpPort));
  EXPECT_GT(ts.srv->StartTime.load(), 0);
  // A second Start stops first and keeps the handler when none is given.
  ts.srv->IpList.add("1.2.3.4=3;1");
  ASSERT_TRUE(ts.srv->Start());
  EXPECT_TRUE(ts.srv->IpList.empty());
  HttpClient c;
  EXPECT_EQ(c.get(ts.url("/")).body, "one");
  EXPECT_FALSE(ts.srv->Stop());
  EXPECT_FALSE(ts.srv->Active());
  EXPECT_TRUE(portFree(HttpPort));
  std::string log = ts.logText();
  size_t stop = log.find("Stop Webserver");
  // Searching on from just after the first "Start Webserver" finds the second one.
  size_t start2 = log.find("Start Webserver", log.find("Start Webserver") + 1);
  ASSERT_NE(stop, std::string::npos) << log;
  ASSERT_NE(start2, std::string::npos) << log;
  // The log shows the stop that the second Start does before the start that follows it.
  EXPECT_LT(stop, start2);
  EXPECT_NE(log.find("Port: " + std::to_string(HttpPort)), std::string::npos);
  EXPECT_NE(log.find("Local Ip: " + ts.srv->getIp() + ":" + std::to_string(HttpPort)), std::string::npos);
}

TEST_F(ListenerTest, PortInUseRaisesAndLogsTheError) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(HttpPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is taken by a listening socket of the test's own, so the server's Start must fail.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  std::string what;
  try {
    ts.start();
  } catch (const std::system_error& e) {
    what = e.what();
  }
  ::close(fd);
  ASSERT_FALSE(what.empty());
  EXPECT_FALSE(ts.srv->Active());
  // The text of the thrown error also appears in the log.
  EXPECT_NE(ts.logText().find(what), std::string::npos);
}

TEST_F(ListenerTest, PortFreeTellsWhetherSomethingAccepts) {
  EXPECT_TRUE(portFree(HttpPort, "127.0.0.1"));
  ASSERT_TRUE(ts.start());
  EXPECT_FALSE(portFree(HttpPort, "127.0.0.1"));
}

}  // namespace
