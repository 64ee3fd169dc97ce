// Sessions and TLS: the session cookie, shared content under the session's lock, expiry,
// the new id on the HTTPS port, the TLS files and versions.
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
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

std::atomic<int64_t> clockOffset{0};
int64_t shiftedClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         clockOffset.load();
}

class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SessionList::setClockForTests(nullptr);
    clockOffset = 0;
  }
  TestServer ts;
};

TEST_F(SessionTest, CookieStartsASessionThatLaterRequestsShare) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.wSession("hits", "x", true);
    wr.Res.contentText = wr.rSession("hits") + "|" + wr.Session->id;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/"));
  std::string setCookie = r.header("Set-Cookie");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(setCookie, m, std::regex("IDHTTPSESSIONID=([0-9a-f]{32}); Path=/; HttpOnly; SameSite=Lax")))
      << setCookie;
  std::string id = m[1];
  EXPECT_EQ(r.body, "x|" + id);
  EXPECT_EQ(ts.srv->ConnectCt, 1);
  EXPECT_EQ(ts.srv->SessionCt, 1);

  r = c.get(ts.url("/"));
  EXPECT_EQ(r.body, "xx|" + id);
  EXPECT_EQ(r.header("Set-Cookie"), "");
  EXPECT_EQ(ts.srv->ConnectCt, 1);

  // A second client, and a client with an id the server does not know, get new sessions.
  HttpClient other;
  EXPECT_EQ(other.get(ts.url("/")).body.substr(0, 2), "x|");
  HttpClient stranger;
  auto forged = stranger.get(ts.url("/"), {"Cookie: IDHTTPSESSIONID=00000000000000000000000000000000"});
  EXPECT_EQ(forged.body.substr(0, 2), "x|");
  EXPECT_NE(forged.header("Set-Cookie"), "");
  EXPECT_EQ(ts.srv->ConnectCt, 3);
  EXPECT_EQ(ts.srv->SessionCt, 3);

  // Stopping ends every session.
  ts.srv->Stop();
  EXPECT_EQ(ts.srv->SessionCt, 0);
}

// Concurrent requests of one client see one session; every access is under its lock, and
// the lock is re-entrant so that a handler may hold it around several accesses.
TEST_F(SessionTest, ConcurrentRequestsShareTheSessionUnderItsLock) {
  TestServer::handler() = [](TWebRes& wr) {
    {
      std::lock_guard lk(wr.Session->lock);
      int n = std::atoi(wr.rSession("n").c_str());
      std::this_thread::yield();
      wr.wSession("n", std::to_string(n + 1));
    }
    wr.wVar("trail", ".", true, "s");
    wr.Res.contentText = wr.rSession("n");
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient first;
  first.get(ts.url("/"));
  std::string cookie = "Cookie: IDHTTPSESSIONID=" + first.cookie("IDHTTPSESSIONID");
  const int threads = 6, each = 15;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      HttpClient c;
      for (int i = 0; i < each; ++i) c.get(ts.url("/"), {cookie});
    });
  for (auto& t : pool) t.join();
  auto r = first.get(ts.url("/"));
  EXPECT_EQ(r.body, std::to_string(threads * each + 2));
  EXPECT_EQ(ts.srv->SessionCt, 1);
}

TEST_F(SessionTest, IdleSessionsExpireAndAreFreed) {
  SessionList::setClockForTests(&shiftedClock);
  std::mutex mu;
  std::weak_ptr<TSession> firstSession;
  bool kept = false;
  TestServer::handler() = [&](TWebRes& wr) {
    {
      std::lock_guard lk(mu);
      if (!kept) firstSession = wr.Session;
      kept = true;
    }
    wr.wSession("mark", "1");
    wr.Res.contentText = wr.Session->id;
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  std::string id1 = c.get(ts.url("/")).body;
  clockOffset += std::chrono::nanoseconds(std::chrono::minutes(29)).count();
  EXPECT_EQ(c.get(ts.url("/")).body, id1);  // 29 minutes idle: still there, and renewed
  clockOffset += std::chrono::nanoseconds(std::chrono::minutes(29)).count();
  EXPECT_EQ(c.get(ts.url("/")).body, id1);
  clockOffset += std::chrono::nanoseconds(std::chrono::minutes(31)).count();
  EXPECT_EQ(ts.srv->listener()->sessions().sweep(), 1u);
  EXPECT_EQ(ts.srv->SessionCt, 0);
  auto r = c.get(ts.url("/"));
  {
    // Its memory is gone (checked after the next request on the same connection, when
    // the previous one has surely let go of it).
    std::lock_guard lk(mu);
    EXPECT_TRUE(firstSession.expired());
  }
  EXPECT_NE(r.body, id1);
  EXPECT_NE(r.header("Set-Cookie"), "");
  EXPECT_EQ(ts.srv->SessionCt, 1);
  EXPECT_EQ(ts.srv->ConnectCt, 2);
}

// A client that never returns its cookie gets a session per request: the list stays
// bounded, dropping the longest idle sessions first.
TEST(SessionListTest, ListIsBoundedAndDropsTheLongestIdle) {
  std::atomic<int> started{0}, open{0};
  SessionList list(started, open);
  list.maxSessions = 20;
  SessionList::setClockForTests(&shiftedClock);
  SessionPtr oldest = list.create("1.1.1.1");
  std::string oldestId = oldest->id;
  clockOffset += 1000;
  std::vector<std::string> ids;
  for (int i = 0; i < 19; ++i) {
    ids.push_back(list.create("1.1.1.1")->id);
    clockOffset += 1000;
  }
  EXPECT_EQ(list.count(), 20u);
  ASSERT_NE(list.find(ids[0]), nullptr);  // used now: no longer among the longest idle
  list.create("2.2.2.2");
  EXPECT_LE(list.count(), 20u);
  EXPECT_EQ(list.find(oldestId), nullptr);
  EXPECT_NE(list.find(ids[0]), nullptr);
  EXPECT_EQ(started, 21);
  EXPECT_EQ(open, static_cast<int>(list.count()));
  list.clear();
  EXPECT_EQ(open, 0);
  SessionList::setClockForTests(nullptr);
  clockOffset = 0;
}

class TlsTest : public SessionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeTestCertificate(ts.home.path() + "crt", "geheim"));
    ts.srv->SSLPw = "geheim";
    SslPort = freeLoopbackPort();
  }
};

// A client that moves from the plain port to the TLS port keeps its session content under
// a new id; the old id is gone.
TEST_F(TlsTest, SessionGetsANewIdOnTheHttpsPort) {
  TestServer::handler() = [](TWebRes& wr) {
    if (!wr.rParam("set").empty()) wr.wSession("k", wr.rParam("set"));
    wr.Res.contentText = wr.Session->id + "|" + wr.rSession("k") + "|" + wr.rSession("LastPort") + "|" +
                         (wr.SSL ? "ssl" : "plain") + "|" + std::to_string(wr.Port);
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.url("/?set=v"));
  std::string idPlain = c.cookie("IDHTTPSESSIONID");
  ASSERT_EQ(idPlain.size(), 32u);
  // LastPort is written on every request, so the move to the TLS port can be seen.
  EXPECT_EQ(r.body, idPlain + "|v|" + std::to_string(HttpPort) + "|plain|" + std::to_string(HttpPort));

  r = c.get(ts.surl("/"));
  ASSERT_EQ(r.status, 200) << r.error;
  std::string idTls = c.cookie("IDHTTPSESSIONID");
  EXPECT_EQ(idTls.size(), 32u);
  EXPECT_NE(idTls, idPlain);
  EXPECT_EQ(r.body, idTls + "|v|" + std::to_string(SslPort) + "|ssl|" + std::to_string(SslPort));
  EXPECT_NE(r.header("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_EQ(ts.srv->ConnectCt, 1);  // the same session, renamed
  EXPECT_EQ(ts.srv->SessionCt, 1);

  // Further TLS requests keep the new id.
  r = c.get(ts.surl("/"));
  EXPECT_EQ(c.cookie("IDHTTPSESSIONID"), idTls);
  EXPECT_EQ(r.header("Set-Cookie"), "");
  // The old id no longer opens the session.
  HttpClient old;
  r = old.get(ts.url("/"), {"Cookie: IDHTTPSESSIONID=" + idPlain});
  EXPECT_EQ(r.body.substr(32, 2), "||");
}

TEST_F(TlsTest, FilesAndStreamsOverTls) {
  std::string big(1500 * 1024 + 3, 'q');
  big[12345] = 'Z';
  std::string file = ts.home.write("data/b.bin", big);
  TestServer::handler() = [&](TWebRes& wr) {
    wr.Res.contentStream = std::make_unique<TFileStream>(file, TFileStream::Read);
    wr.Sended = true;
  };
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.surl("/f"));
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_TRUE(r.body == big);
  // Plain HTTP on the TLS port is not answered as HTTP.
  std::string raw = rawExchange(SslPort, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 2000);
  EXPECT_EQ(raw.find("HTTP/1.1 200"), std::string::npos);
  // The plain port still speaks plain HTTP.
  EXPECT_EQ(c.get(ts.url("/f")).body.size(), big.size());
}

// Only TLS 1.2 and 1.3 are spoken.
TEST_F(TlsTest, OnlyTls12AndTls13) {
  TestServer::handler() = [](TWebRes& wr) { wr.Sended = true; };
  ASSERT_TRUE(ts.start());
  auto handshake = [](int port, int version) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      ok = SSL_connect(ssl) == 1;
      SSL_free(ssl);
    }
    ::close(fd);
    SSL_CTX_free(ctx);
    return ok;
  };
  EXPECT_TRUE(handshake(SslPort, TLS1_3_VERSION));
  EXPECT_TRUE(handshake(SslPort, TLS1_2_VERSION));
  EXPECT_FALSE(handshake(SslPort, TLS1_1_VERSION));
  EXPECT_FALSE(handshake(SslPort, TLS1_VERSION));
}

TEST_F(TlsTest, OneTlsBindingWhenBothPortsAreEqual) {
  TestServer::handler() = [](TWebRes& wr) {
    wr.Res.contentText = wr.SSL ? "ssl" : "plain";
    wr.Sended = true;
  };
  SslPort = HttpPort;
  ASSERT_TRUE(ts.start());
  HttpClient c;
  auto r = c.get(ts.surl("/"));
  EXPECT_EQ(r.body, "ssl") << r.error;
  EXPECT_EQ(c.get(ts.url("/")).status, 0);  // plain HTTP gets no answer there
}

TEST_F(TlsTest, WrongPassPhraseRaisesAndLogs) {
  ts.srv->SSLPw = "wrong";
  EXPECT_THROW(ts.start(), std::exception);
  EXPECT_FALSE(ts.srv->Active());
  EXPECT_TRUE(portFree(HttpPort));
  EXPECT_NE(ts.logText().find("TLS"), std::string::npos);
}

// Without the key or the certificate nothing listens, not even the plain port.
TEST_F(SessionTest, MissingKeyFilesStopTheStart) {
  SslPort = freeLoopbackPort();
  TestServer::handler() = [](TWebRes& wr) { wr.Sended = true; };
  EXPECT_FALSE(ts.start());
  EXPECT_FALSE(ts.srv->Active());
  EXPECT_TRUE(portFree(HttpPort));
  EXPECT_TRUE(portFree(SslPort));
  EXPECT_EQ(ts.srv->Url, "");
  std::string log = ts.logText();
  std::string key = ts.home.path() + "crt/key.pem", crt = ts.home.path() + "crt/server.pem";
  EXPECT_NE(log.find("Missing: " + key + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Missing: " + crt + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Start Webserver"), std::string::npos);
  EXPECT_EQ(ts.srv->rConf("SSLKeyFile"), key);
  EXPECT_EQ(ts.srv->rConf("SSLRootFile", "ignored"), ts.home.path() + "crt/root.pem");
  EXPECT_EQ(ts.srv->rConf("Nope", "default"), "");

  // Only the certificate missing: one line.
  ts.home.write("crt/key.pem", "not really a key");
  std::filesystem::remove(ts.home.path() + "log/tessaro_" + fmtYmd(nowDT()) + ".log");
  EXPECT_FALSE(ts.start());
  log = ts.logText();
  EXPECT_EQ(log, "Missing: " + crt + "\r\n");
}

}  // namespace
