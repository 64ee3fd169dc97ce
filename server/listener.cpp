/*
 * Runs the HTTP and HTTPS front end: start binds one or two listening sockets and starts an accept
 * thread per socket plus a watchdog thread, and each accepted connection gets a detached thread
 * that reads request heads with Beast, answers through handle and writeResponse, and loops while
 * keep-alive allows. Connection threads register in conns under mu. Time-outs work by storing an
 * absolute steady-clock deadline in the Conn; the watchdog shuts the socket down once it passes,
 * which makes the blocked read or write fail. stop must run before Impl is destroyed, since it
 * waits until every connection thread has finished.
 */
#include "server/listener.h"

#include "server/body.h"
#include "server/session.h"
#include "server/websrv.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

// Copied into Impl::lim on each start, so changes take effect only at the next start.
ListenerLimits listenerLimits;

namespace {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Parser = http::request_parser<http::buffer_body>;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
// Converts milliseconds to nanoseconds for comparison with steadyNs values: 1500 ms gives
// 1500000000.
int64_t ns(std::chrono::milliseconds ms) { return static_cast<int64_t>(ms.count()) * 1000000; }

// The io_context behind the sockets. Only blocking operations are used, so it is never
// run; it lives for the whole process so that a socket never outlives its service.
asio::io_context& sharedIo() {
  static auto* io = new asio::io_context(1);
  return *io;
}

// One accepted connection as the watchdog sees it.
struct Conn {
  int fd = -1;
  int port = 0;
  bool tls = false;
  std::string remoteIp;
  std::atomic<int64_t> deadline{0};  // steady ns; 0 = none
  std::atomic<bool> busy{false};     // a request is being answered
  std::atomic<bool> shut{false};     // the socket was shut down (set under Impl::mu)

  // Deadlines are absolute steady-clock nanoseconds; the watchdog compares them with the current
  // time about every 100 ms, so a time-out can fire up to roughly 100 ms late.
  void expireIn(std::chrono::milliseconds ms) { deadline.store(steadyNs() + ns(ms)); }
  void expireAt(int64_t t) { deadline.store(t); }
  void noDeadline() { deadline.store(0); }
};

// A listening socket and the thread running acceptLoop on it; tls tells every connection accepted
// there to perform a TLS handshake first.
struct Binding {
  int fd = -1;
  int port = 0;
  bool tls = false;
  std::thread thread;
};

bool iequals(std::string_view a, std::string_view b) {
  // ASCII case-insensitive comparison; strings of different length never match, so a mere prefix
  // is not equal.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Bytes at or below space, controls included, are dropped from both ends; an all-blank input gives
// an empty string.
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Header values coming from the handler: line breaks and NUL would end the header early.
std::string headerSafe(std::string_view s) {
  // The length is kept: each forbidden byte becomes exactly one space.
  std::string r(s);
  for (char& ch : r)
    if (ch == '\r' || ch == '\n' || ch == '\0') ch = ' ';
  return r;
}

// Value of one hex digit, or -1 for any other byte, which makes decodePath keep the percent sign
// literal.
int hexVal(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Percent-decodes a request path; a "%" without two hex digits stays as it is. False when
// the result holds a NUL byte (no file name can hold one).
bool decodePath(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char ch = in[i];
    // Two bytes must follow the percent: "a%41" decodes to "aA", while a trailing "%4" is copied
    // unchanged.
    if (ch == '%' && i + 2 < in.size()) {
      int h = hexVal(in[i + 1]), l = hexVal(in[i + 2]);
      if (h >= 0 && l >= 0) {
        ch = static_cast<char>(h * 16 + l);
        i += 2;
      }
    }
    // Runs after decoding, so both a literal NUL and "%00" reject the path.
    if (ch == '\0') return false;
    out += ch;
  }
  return true;
}

// User name from a Basic Authorization header: the decoded text before its first colon, or empty
// when the scheme is wrong, the base64 part is empty, longer than 4096 or not a multiple of 4,
// decoding fails, or no colon appears.
std::string basicAuthUser(std::string_view auth) {
  if (auth.size() < 6 || !iequals(auth.substr(0, 6), "Basic ")) return {};
  std::string b64 = trimmed(auth.substr(6));
  if (b64.empty() || b64.size() > 4096 || b64.size() % 4 != 0) return {};
  // Three output bytes per four input characters, plus one spare byte.
  std::string raw(b64.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  raw.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts every group of four as three bytes, so one byte is removed per trailing
  // '=': an 8-character input ending in "==" decodes to 6 bytes, trimmed to 4.
  while (!b64.empty() && b64.back() == '=') {  // EVP_DecodeBlock keeps padding bytes
    b64.pop_back();
    if (!raw.empty()) raw.pop_back();
  }
  auto c = raw.find(':');
  return c == std::string::npos ? std::string() : raw.substr(0, c);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", made once per second per thread.
const std::string& httpDate() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Each thread has its own string, so no lock is needed; the returned reference is overwritten by
  // a later call in a new second on the same thread.
  thread_local time_t last = -1;
  thread_local std::string text;
  time_t now = ::time(nullptr);
  if (now != last) {
    last = now;
    tm g{};
    ::gmtime_r(&now, &g);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[g.tm_wday % 7], g.tm_mday,
                  months[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    text = buf;
  }
  return text;
}

std::string reasonOf(int code) {
  // A code Beast does not list gets the reason "Unknown".
  auto st = http::int_to_status(static_cast<unsigned>(code));
  if (st == http::status::unknown) return "Unknown";
  return std::string(http::obsolete_reason(st));
}

// Decides whether a charset parameter belongs on the Content-Type: any text/ type, or any type
// containing javascript, json or xml, compared in lower case.
bool isTextual(std::string_view type) {
  std::string t = asciiLower(type);
  return t.rfind("text/", 0) == 0 || t.find("javascript") != std::string::npos ||
         t.find("json") != std::string::npos || t.find("xml") != std::string::npos;
}

// Bytes of the text body in the response charset.
std::string encodeBody(const std::string& text, const std::string& charSet) {
  std::string cs = asciiLower(charSet);
  // Only these three names convert to the single-byte code page; any other charset, utf-8
  // included, sends the handler's text unchanged.
  if (cs == "windows-1252" || cs == "iso-8859-1" || cs == "latin1") return utf8ToCp1252(text);
  return text;
}

// Outcome of reading a request body: TooLarge is answered with 413, Failed ends the connection
// without an answer.
enum class BodyResult { Ok, TooLarge, Failed };

}  // namespace

struct Listener::Impl {
  explicit Impl(TWebSrv& s) : srv(s), sessions(s.ConnectCt, s.SessionCt) {}

  TWebSrv& srv;
  SessionList sessions;
  std::shared_ptr<ssl::context> ctx;
  std::vector<std::unique_ptr<Binding>> bindings;
  std::atomic<bool> running{false};
  ListenerLimits lim;
  std::string serverName;
  int httpPort = 0, sslPort = 0;

  mutable std::mutex mu;
  std::condition_variable connGone;  // a connection ended
  std::condition_variable wdWake;    // the watchdog should look again / stop
  std::unordered_set<Conn*> conns;   // guarded by mu
  std::atomic<bool> stopping{false}; // written under mu
  bool wdStop = false;               // guarded by mu
  std::thread watchdog;

  // --- lifecycle -----------------------------------------------------------------

  int bindPort(int port) {
    // IPv4 only; SO_REUSEADDR lets a restart bind the port while earlier connections on it linger
    // in TIME_WAIT.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A bindAddress that is not a dotted IPv4 address falls back to all interfaces.
    if (::inet_pton(AF_INET, lim.bindAddress.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      // errno is saved before close can overwrite it.
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::system_category(),
                              "Could not bind socket on port " + std::to_string(port));
    }
    return fd;
  }

  // Reads back the port actually bound, which differs from the request when port 0 let the system
  // choose; 0 when the query fails.
  static int localPortOf(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return 0;
    return ntohs(a.sin_port);
  }

  // Builds the server TLS context limited to TLS 1.2 and 1.3; load errors from Boost and a key
  // that does not match become a runtime_error prefixed "TLS: ". Client certificates are never
  // requested, even when a root file is loaded.
  static std::shared_ptr<ssl::context> makeTls(const TlsFiles& f) {
    try {
      auto c = std::make_shared<ssl::context>(ssl::context::tls_server);
      SSL_CTX* h = c->native_handle();
      SSL_CTX_set_min_proto_version(h, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(h, TLS1_3_VERSION);
      c->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
      std::string pw = f.password;
      // The lambda holds its own copy of the pass phrase, so it does not depend on f while OpenSSL
      // reads the key file.
      c->set_password_callback([pw](std::size_t, ssl::context::password_purpose) { return pw; });
      c->use_certificate_chain_file(f.certFile);
      c->use_private_key_file(f.keyFile, ssl::context::pem);
      if (SSL_CTX_check_private_key(h) != 1) throw std::runtime_error("key does not match the certificate");
      if (!f.rootFile.empty()) c->load_verify_file(f.rootFile);
      c->set_verify_mode(ssl::verify_none);
      // The pass phrase is only needed while the key loads.
      c->set_password_callback([](std::size_t, ssl::context::password_purpose) { return std::string(); });
      return c;
    } catch (const boost::system::system_error& e) {
      throw std::runtime_error(std::string("TLS: ") + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(std::string("TLS: ") + e.what());
    }
  }

  void start(int http, int sslP, const TlsFiles* tls) {
    // A running listener is stopped first, so start can be called again to rebind.
    stop();
    // The static initialiser runs once per process, at the first start.
    static const bool processReady = [] {
      ::signal(SIGPIPE, SIG_IGN);  // sendfile to a closed peer must not end the process
      // Every connection holds a descriptor: allow as many as the hard limit permits.
      rlimit rl{};
      if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        // Raised to the hard limit but at most 65536; a failing setrlimit is ignored.
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &rl);
      }
      return true;
    }();
    (void)processReady;
    lim = listenerLimits;
    {
      // The Server header uses the program file's base name without its extension:
      // "/opt/app/web.bin" gives "web", while a name starting with a dot is kept whole.
      std::string f = ProgramFile;
      auto s = f.find_last_of('/');
      if (s != std::string::npos) f.erase(0, s + 1);
      auto d = f.find_last_of('.');
      if (d != std::string::npos && d > 0) f.erase(d);
      serverName = f.empty() ? "tessaro" : f;
    }
    // TLS is used only when sslP is positive and files were given; when sslP equals http, the
    // single socket speaks only TLS.
    bool useTls = sslP > 0 && tls;
    ctx = useTls ? makeTls(*tls) : nullptr;
    std::vector<std::unique_ptr<Binding>> bs;
    try {
      auto b = std::make_unique<Binding>();
      b->fd = bindPort(http);
      b->port = localPortOf(b->fd);
      b->tls = useTls && sslP == http;
      bs.push_back(std::move(b));
      if (useTls && sslP != http) {
        auto t = std::make_unique<Binding>();
        t->fd = bindPort(sslP);
        t->port = localPortOf(t->fd);
        t->tls = true;
        bs.push_back(std::move(t));
      }
    } catch (...) {
      for (auto& b : bs) ::close(b->fd);
      ctx.reset();
      throw;
    }
    httpPort = bs[0]->port;
    // With sslP equal to http both ports report the one shared socket; without TLS sslPort is 0.
    sslPort = useTls ? (sslP == http ? bs[0]->port : bs[1]->port) : 0;
    {
      // wdStop is read by the watchdog while holding mu, so it is reset under the same lock.
      std::lock_guard lk(mu);
      stopping = false;
      wdStop = false;
    }
    running = true;
    // The watchdog runs before any accept thread starts, so every connection is under its
    // supervision.
    watchdog = std::thread([this] { watchdogLoop(); });
    bindings = std::move(bs);
    for (auto& b : bindings) {
      Binding* bp = b.get();
      // Each thread gets a raw Binding pointer; bindings keeps it alive until stop has joined that
      // thread.
      b->thread = std::thread([this, bp] { acceptLoop(bp); });
    }
  }

  void stop() {
    // Only the first call after a start does the work; a second call, such as the destructor's
    // after an explicit stop, returns at once.
    if (!running.exchange(false)) return;
    for (auto& b : bindings) ::shutdown(b->fd, SHUT_RDWR);  // wakes the blocked accept
    for (auto& b : bindings) {
      // running is already false, so acceptLoop closes anything accepted late and returns.
      if (b->thread.joinable()) b->thread.join();
      ::close(b->fd);
    }
    bindings.clear();
    {
      std::unique_lock lk(mu);
      stopping = true;
      // Idle connections are shut down at once; busy ones finish their current request and then
      // see stopping in serve.
      for (Conn* c : conns)
        if (!c->busy && !c->shut) {
          ::shutdown(c->fd, SHUT_RDWR);
          c->shut = true;
        }
      // Each connection thread erases itself in finish and notifies connGone, so stop returns only
      // after every request in progress has been answered and its socket closed.
      connGone.wait(lk, [this] { return conns.empty(); });
      wdStop = true;
    }
    wdWake.notify_all();
    if (watchdog.joinable()) watchdog.join();
    // Sessions are cleared only once no connection can reach them.
    sessions.clear();
    ctx.reset();
    httpPort = sslPort = 0;
  }

  // --- watchdog --------------------------------------------------------------------

  void watchdogLoop() {
    // mu is held except while sweeping, so conns cannot change during a scan; sweep runs unlocked
    // so session work does not hold up accept or finish.
    std::unique_lock lk(mu);
    int64_t lastSweep = steadyNs();
    while (!wdStop) {
      // Wakes every 100 ms, or at once when stop notifies wdWake.
      wdWake.wait_for(lk, std::chrono::milliseconds(100));
      int64_t now = steadyNs();
      for (Conn* c : conns) {
        int64_t d = c->deadline.load();
        // shut prevents a second shutdown, and the shutdown makes the connection's blocked read,
        // write or sendfile return with an error.
        if (d != 0 && now > d && !c->shut) {
          ::shutdown(c->fd, SHUT_RDWR);
          c->shut = true;
        }
      }
      // Five seconds in nanoseconds.
      if (now - lastSweep > 5'000'000'000LL) {
        lastSweep = now;
        lk.unlock();
        sessions.sweep();
        lk.lock();
      }
    }
  }

  // --- accepting -------------------------------------------------------------------

  void acceptLoop(Binding* b) {
    for (;;) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      // Blocks until a client connects or stop shuts the listening socket down.
      int fd = ::accept4(b->fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
      if (!running) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) {
        // These errors concern only the failed attempt, so accept is retried at once.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // Out of descriptors or memory (or anything else): wait a little and go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      char ip[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
      auto c = std::make_unique<Conn>();
      c->fd = fd;
      c->port = b->port;
      c->tls = b->tls;
      c->remoteIp = ip;
      {
        std::lock_guard lk(mu);
        // Over the connection cap or while stopping, plain HTTP clients get a fixed 503 sent
        // without blocking; TLS clients are only closed, since plain text means nothing to them
        // before a handshake.
        if (stopping || static_cast<int>(conns.size()) >= lim.maxConnections) {
          if (!b->tls) {
            static const char busyAnswer[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::send(fd, busyAnswer, sizeof busyAnswer - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          }
          ::close(fd);
          continue;
        }
        // Registered before its thread starts, so stop and the watchdog see it from the outset.
        conns.insert(c.get());
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      try {
        Conn* cp = c.get();
        std::thread([this, cp] { runConnection(cp); }).detach();
        // Ownership passes to runConnection only once the thread exists; if creating it throws,
        // the Conn is unregistered and closed here and the unique_ptr frees it.
        c.release();
      } catch (...) {
        std::lock_guard lk(mu);
        conns.erase(c.get());
        ::close(fd);
        connGone.notify_all();
      }
    }
  }

  // --- connection state ------------------------------------------------------------

  // Between requests: false when the listener stops (the connection ends). Stop sets
  // stopping before it looks at busy, and a connection clears busy before it looks at
  // stopping, so an idle connection is either shut down by stop or sees stopping here.
  bool enterIdle(Conn& c) {
    c.busy.store(false);
    return !stopping.load() && !c.shut.load();
  }
  // A request head has arrived: stop lets it finish (unless it shut the socket already).
  bool enterBusy(Conn& c) {
    c.busy.store(true);
    return !c.shut.load();
  }
  bool stoppingNow() { return stopping.load(); }
  // Last step of a connection: after it nothing of the listener may be touched.
  void finish(Conn* c) {
    std::lock_guard lk(mu);
    // Erasing under mu ensures the watchdog never reaches a Conn after runConnection deletes it;
    // the descriptor is closed here because the socket objects released it without closing.
    conns.erase(c);
    ::close(c->fd);
    connGone.notify_all();
  }

  void runConnection(Conn* c) {
    // runConnection owns the Conn from here; it is deleted after finish returns.
    std::unique_ptr<Conn> own(c);
    // A local copy keeps the context alive for this connection whatever later happens to ctx.
    std::shared_ptr<ssl::context> tlsCtx = ctx;
    try {
      boost::system::error_code ec;
      tcp::socket sock(sharedIo());
      // The socket adopts the descriptor, and release hands it back before the socket is
      // destroyed, so only finish closes it.
      sock.assign(tcp::v4(), c->fd, ec);
      if (!ec) {
        if (c->tls && tlsCtx) {
          ssl::stream<tcp::socket> s(std::move(sock), *tlsCtx);
          // The handshake shares the header time-out, so a client that connects and never
          // completes a handshake is cut off.
          c->expireIn(lim.headerTimeout);
          s.handshake(ssl::stream_base::server, ec);
          if (!ec) serve(*c, s);
          s.next_layer().release(ec);
        } else {
          serve(*c, sock);
          sock.release(ec);
        }
      }
    } catch (...) {
    }
    finish(c);
  }

  // --- one connection ----------------------------------------------------------------

  template <class Stream>
  static constexpr bool isPlain() {
    return std::is_same_v<Stream, tcp::socket>;
  }

  // Closes the sending side and reads (and drops) what the client still sends for a
  // short time, so that the answer is not lost to a reset.
  // (Over TLS no close_notify is sent: the answers carry their length.)
  template <class Stream>
  void lingerClose(Conn& c, Stream&) {
    ::shutdown(c.fd, SHUT_WR);
    c.expireIn(lim.lingerTime);
    char tmp[16384];
    while (::recv(c.fd, tmp, sizeof tmp, 0) > 0) {
    }
  }

  template <class Stream>
  void serve(Conn& c, Stream& s) {
    // Maximum buffer size: the header limit plus 64 KiB for bytes that arrive behind the head.
    beast::flat_buffer buf(lim.headerLimit + 65536);
    bool first = true;
    for (;;) {
      if (!enterIdle(c)) return;
      boost::system::error_code ec;
      // Pipelined bytes left from the previous request are parsed without waiting; only an empty
      // buffer waits for the client, under idleTimeout after the first request.
      if (buf.size() == 0) {
        c.expireIn(first ? lim.headerTimeout : lim.idleTimeout);
        size_t n = s.read_some(buf.prepare(16384), ec);
        if (ec) return;
        buf.commit(n);
      }
      first = false;
      // Once any byte is there, the rest of the head must arrive within headerTimeout.
      c.expireIn(lim.headerTimeout);
      Parser p;
      p.header_limit(static_cast<std::uint32_t>(lim.headerLimit));
      // Beast does not limit the body; readBody applies the listener's own limits.
      p.body_limit(std::numeric_limits<std::uint64_t>::max());
      http::read_header(s, buf, p, ec);
      if (ec) {
        // An oversized head gets 431 and any other Beast HTTP parse error gets 400; socket errors
        // such as a close or a time-out end the connection silently.
        if (ec == http::error::header_limit) {
          simpleAnswer(c, s, 431, "Request Header Fields Too Large", false, 11);
          lingerClose(c, s);
        } else if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
          simpleAnswer(c, s, 400, "Bad Request", false, 11);
          lingerClose(c, s);
        }
        return;
      }
      if (!enterBusy(c)) return;
      bool unread = false;
      bool keep = handle(c, s, buf, p, unread);
      // Unread body bytes would otherwise be parsed as the next request, so the connection closes
      // after a linger.
      if (unread) {
        lingerClose(c, s);
        return;
      }
      if (!keep || stoppingNow()) {
        ::shutdown(c.fd, SHUT_WR);
        return;
      }
    }
  }

  template <class Stream>
  bool writeAll(Conn& c, Stream& s, const std::vector<asio::const_buffer>& bufs) {
    // asio::write sends every buffer in full or fails; a watchdog shutdown shows up here as an
    // error.
    boost::system::error_code ec;
    asio::write(s, bufs, ec);
    return !ec;
  }

  template <class Stream>
  bool simpleAnswer(Conn& c, Stream& s, int code, const std::string& text, bool keep, unsigned version,
                    const std::vector<std::string>& extra = {}) {
    TResponseInfo res;
    res.responseNo = code;
    res.charSet = "utf-8";
    res.contentType = "text/plain";
    res.contentText = text;
    res.customHeaders = extra;
    return writeResponse(c, s, res, keep, version, false);
  }

  // The status line always says HTTP/1.1, and Connection is added only where it differs from the
  // client's default: close when not keeping alive, keep-alive for HTTP/1.0 clients.
  std::string buildHead(const TResponseInfo& res, int code, int64_t len, bool withLength, bool keep,
                        unsigned version) {
    std::string h;
    h.reserve(256);
    h += "HTTP/1.1 ";
    h += std::to_string(code);
    h += ' ';
    h += reasonOf(code);
    h += "\r\nServer: ";
    h += serverName;
    h += "\r\nDate: ";
    h += httpDate();
    h += "\r\nContent-Type: ";
    std::string type = res.contentType.empty() ? "text/html" : headerSafe(res.contentType);
    h += type;
    // A charset is appended only to textual types that do not name one already: "text/plain" with
    // utf-8 becomes "text/plain; charset=utf-8", while "image/png" stays as it is.
    if (!res.charSet.empty() && isTextual(type) && asciiLower(type).find("charset") == std::string::npos) {
      h += "; charset=";
      h += headerSafe(res.charSet);
    }
    if (withLength) {
      h += "\r\nContent-Length: ";
      h += std::to_string(len);
    }
    if (!keep)
      h += "\r\nConnection: close";
    else if (version < 11)
      h += "\r\nConnection: keep-alive";
    h += "\r\n";
    for (const std::string& line : res.customHeaders) {
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;  // not a header line
      std::string name = trimmed(std::string_view(line).substr(0, colon));
      // Names containing whitespace or line breaks are skipped, so a handler line cannot start an
      // extra header.
      if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) continue;
      // The listener frames the message itself.
      if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection"))
        continue;
      h += name;
      h += ": ";
      h += trimmed(headerSafe(std::string_view(line).substr(colon + 1)));
      h += "\r\n";
    }
    for (const std::string& ck : res.cookies) {
      h += "Set-Cookie: ";
      h += headerSafe(ck);
      h += "\r\n";
    }
    h += "\r\n";
    return h;
  }

  // Deadline for a transfer that has moved `done` bytes since `start` and now waits for
  // up to `next` more: no stall longer than ioTimeout, and on average at least minRate
  // bytes per second once ioTimeout has passed.
  int64_t transferDeadline(int64_t start, int64_t done, int64_t next) const {
    int64_t byStall = steadyNs() + ns(lim.ioTimeout);
    // A minRate of zero or below counts as 1 byte per second, which also rules out division by
    // zero.
    int64_t rate = std::max<int64_t>(1, lim.minRate);
    // With ioTimeout 30 s and minRate 1000 B/s, a transfer started at t=0 that has moved 10000
    // bytes and waits for 5000 more may run until 30 + 15 = 45 s, unless now + 30 s comes earlier.
    long double allowed = static_cast<long double>(done + next) / rate * 1e9L;
    int64_t byRate = start + ns(lim.ioTimeout) +
                     static_cast<int64_t>(std::min<long double>(allowed, 4e18L));
    return std::min(byStall, byRate);
  }

  template <class Stream>
  bool writeResponse(Conn& c, Stream& s, TResponseInfo& res, bool keep, unsigned version, bool head) {
    int code = res.responseNo;
    // Codes outside 100 to 599 are sent as 500.
    if (code < 100 || code > 599) code = 500;
    // 1xx, 204 and 304 answers carry no body; 1xx, 204 and 304 also get no Content-Length.
    bool noBody = code < 200 || code == 204 || code == 304;
    TStream* stream = res.contentStream.get();
    std::string text;
    int64_t len = 0;
    if (!noBody) {
      if (stream) {
        // A negative stream size counts as 0.
        len = std::max<int64_t>(0, stream->size());
      } else {
        text = encodeBody(res.contentText, res.charSet);
        len = static_cast<int64_t>(text.size());
      }
    }
    std::string h = buildHead(res, code, len, code >= 200 && code != 204 && code != 304, keep, version);
    // HEAD gets the Content-Length a GET would get, but no body bytes.
    bool sendBody = !head && !noBody && len > 0;
    c.expireIn(lim.ioTimeout);
    if (!sendBody) return writeAll(c, s, {asio::buffer(h)});
    if (!stream) return writeAll(c, s, {asio::buffer(h), asio::buffer(text)});
    // A memory stream's string goes out with the head in one gather write, without seek or read.
    if (auto* mem = dynamic_cast<TMemoryStream*>(stream)) {
      const std::string& d = mem->data();
      int64_t start = steadyNs();
      c.expireAt(transferDeadline(start, 0, len));
      return writeAll(c, s, {asio::buffer(h), asio::buffer(d.data(), static_cast<size_t>(len))});
    }
    if (!writeAll(c, s, {asio::buffer(h)})) return false;
    int64_t start = steadyNs();
    int64_t sent = 0;
    // sendfile needs the raw descriptor, so TLS streams take the copying path below.
    if constexpr (isPlain<Stream>()) {
      if (auto* file = dynamic_cast<TFileStream*>(stream)) {
        // Zero copy from the file to the socket.
        off_t off = 0;
        while (sent < len) {
          // At most 4 MiB per call, so the deadline is renewed for each piece.
          size_t want = static_cast<size_t>(std::min<int64_t>(len - sent, 4 << 20));
          c.expireAt(transferDeadline(start, sent, static_cast<int64_t>(want)));
          // sendfile advances off itself, starting at 0 whatever the stream's own position.
          ssize_t n = ::sendfile(c.fd, file->fd(), &off, want);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;  // peer gone, time-out, or the file shrank
          sent += n;
        }
        return true;
      }
    }
    // Any other stream (and files over TLS): large blocks.
    std::vector<char> block(256 * 1024);
    // Rewound because the handler may have left the position anywhere.
    stream->seek(0);
    while (sent < len) {
      size_t want = static_cast<size_t>(std::min<int64_t>(len - sent, static_cast<int64_t>(block.size())));
      size_t got = stream->read(block.data(), want);
      if (got == 0) return false;  // shorter than announced: the connection cannot go on
      c.expireAt(transferDeadline(start, sent, static_cast<int64_t>(got)));
      if (!writeAll(c, s, {asio::buffer(block.data(), got)})) return false;
      sent += static_cast<int64_t>(got);
    }
    return true;
  }

  template <class Stream>
  BodyResult readBody(Conn& c, Stream& s, beast::flat_buffer& buf, Parser& p, TRequestInfo& req,
                      const SessionPtr& session, unsigned version) {
    auto& h = p.get();
    std::string type = asciiLower(trimmed(req.contentType));
    // A url-encoded body goes into formParams and is capped by formLimit; any other body goes to a
    // BodyStore.
    bool form = type.rfind("application/x-www-form-urlencoded", 0) == 0;
    // -2 means BodyLimitProc has not been asked, -1 means no limit, otherwise a byte limit. It is
    // asked once, only when a body passes memoryBody: with memoryBody 1 MiB and an answer of 10
    // MiB, 5 MiB passes and 20 MiB is TooLarge; without a callback memoryBody itself is the cap.
    int64_t limit = -2;  // not asked yet
    auto tooLarge = [&](uint64_t n) {
      if (form && n > static_cast<uint64_t>(lim.formLimit)) return true;
      if (n > static_cast<uint64_t>(lim.memoryBody)) {
        if (limit == -2) {
          limit = BodyLimitProc ? BodyLimitProc(session.get()) : lim.memoryBody;
          if (limit < -1) limit = -1;
        }
        if (limit >= 0 && n > static_cast<uint64_t>(limit)) return true;
      }
      return false;
    };
    // A declared Content-Length is checked before anything is read or 100 Continue sent, so an
    // oversized upload is refused at once.
    if (auto n = p.content_length(); n && tooLarge(*n)) return BodyResult::TooLarge;
    // 100 Continue goes only to HTTP/1.1 clients that asked for it, and only after the size check
    // passed.
    if (version >= 11 && iequals(trimmed(h[http::field::expect]), "100-continue")) {
      static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      c.expireIn(lim.ioTimeout);
      if (!writeAll(c, s, {asio::buffer(cont)})) return BodyResult::Failed;
    }
    // Spilled bodies go to tmp/ under ProgramDir; the spill threshold is memoryBody.
    BodyStore store(ProgramDir + "tmp/", static_cast<size_t>(lim.memoryBody));
    std::string chunk(64 * 1024, '\0');
    int64_t start = steadyNs();
    uint64_t got = 0;
    while (!p.is_done()) {
      // buffer_body writes into chunk; after the read, body().size is the space left, so n below
      // is the bytes received.
      h.body().data = chunk.data();
      h.body().size = chunk.size();
      c.expireAt(transferDeadline(start, static_cast<int64_t>(got), static_cast<int64_t>(chunk.size())));
      boost::system::error_code ec;
      http::read(s, buf, p, ec);
      // need_buffer only means chunk is full; its contents are taken and the loop reads on.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return BodyResult::Failed;
      size_t n = chunk.size() - h.body().size;
      got += n;
      // The running total is checked after each piece, which also limits chunked bodies that
      // declare no length.
      if (tooLarge(got)) return BodyResult::TooLarge;
      if (n == 0) continue;
      if (form)
        req.formParams.append(chunk.data(), n);
      else
        store.append(chunk.data(), n);
    }
    c.noDeadline();
    if (!form) req.postStream = store.release();
    return BodyResult::Ok;
  }

  // Reuses the session named by the first session cookie that sessions.find knows; otherwise
  // creates one for the client's address and adds its cookie to the response, so an unknown ID
  // gets a new session rather than an error.
  SessionPtr sessionFor(TRequestInfo& req, TResponseInfo& res) {
    const std::string prefix = std::string(kSessionCookie) + "=";
    for (const std::string& ck : req.cookies)
      if (ck.rfind(prefix, 0) == 0)
        if (SessionPtr s = sessions.find(ck.substr(prefix.size()))) return s;
    SessionPtr s = sessions.create(req.remoteIP);
    res.cookies.push_back(sessionCookie(s->id));
    return s;
  }

  // Answers one request whose head has been read. unread: the client may still be sending
  // (the connection must close with a linger).
  template <class Stream>
  bool handle(Conn& c, Stream& s, beast::flat_buffer& buf, Parser& p, bool& unread) {
    auto& h = p.get();
    // keep is the return value: whether the connection may serve another request.
    bool keep = p.keep_alive();
    unsigned version = h.version();
    std::string method(h.method_string());
    bool hasBody = !p.is_done();
    // Other methods get 405 with Allow; if a body follows, keep-alive is dropped because that body
    // stays unread.
    if (method != "GET" && method != "HEAD" && method != "POST") {
      if (hasBody) keep = false;
      simpleAnswer(c, s, 405, "Method Not Allowed", keep, version, {"Allow: GET, HEAD, POST"});
      unread = hasBody;
      return keep;
    }

    TRequestInfo req;
    req.command = method;
    req.version = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
    req.uri = std::string(h.target());
    std::string_view target = h.target();
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
      auto slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    std::string_view path = target;
    if (auto q = target.find('?'); q != std::string_view::npos) {
      path = target.substr(0, q);
      req.queryParams = std::string(target.substr(q + 1));
    }
    // A fragment is not part of the query and is cut off.
    if (auto f = req.queryParams.find('#'); f != std::string::npos) req.queryParams.erase(f);
    if (!decodePath(path, req.document)) {
      simpleAnswer(c, s, 400, "Bad Request", false, version);
      unread = hasBody;
      return false;
    }
    // Every header is kept in arrival order; Cookie headers are also split on ';' into trimmed
    // name=value pieces, skipping empty ones.
    for (const auto& f : h) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (f.name() == http::field::cookie) {
        std::string_view v = f.value();
        while (!v.empty()) {
          auto semi = v.find(';');
          std::string one = trimmed(v.substr(0, semi));
          if (!one.empty()) req.cookies.push_back(one);
          if (semi == std::string_view::npos) break;
          v.remove_prefix(semi + 1);
        }
      }
    }
    req.contentType = std::string(h[http::field::content_type]);
    req.host = std::string(h[http::field::host]);
    req.from = std::string(h[http::field::from]);
    req.userAgent = std::string(h[http::field::user_agent]);
    req.referer = std::string(h[http::field::referer]);
    req.accept = std::string(h[http::field::accept]);
    req.acceptCharSet = std::string(h[http::field::accept_charset]);
    req.username = basicAuthUser(h[http::field::authorization]);
    req.remoteIP = c.remoteIp;
    req.localPort = c.port;

    TResponseInfo res;
    // The session is settled before the body is read, so BodyLimitProc can decide per session.
    SessionPtr session = sessionFor(req, res);

    if (hasBody) {
      BodyResult r;
      try {
        r = readBody(c, s, buf, p, req, session, version);
      } catch (const std::exception& e) {  // the spill file could not be written
        simpleAnswer(c, s, 500, e.what(), false, version);
        // Reading stopped partway, so the client may still be sending.
        unread = true;
        return false;
      }
      if (r == BodyResult::Failed) {
        // The socket failed or timed out, so no answer is attempted.
        unread = false;
        return false;
      }
      if (r == BodyResult::TooLarge) {
        simpleAnswer(c, s, 413, "Request Entity Too Large", false, version);
        unread = true;
        return false;
      }
    }
    // Form body first, then query: form "a=1" and query "b=2" give "a=1&b=2".
    req.unparsedParams = req.formParams;
    if (!req.queryParams.empty()) {
      if (!req.unparsedParams.empty()) req.unparsedParams += '&';
      req.unparsedParams += req.queryParams;
    }

    c.noDeadline();  // the handler may take its time
    try {
      srv.dispatch(req, res, session);
    } catch (const std::exception& e) {
      // A handler exception becomes a plain-text 500 that drops any stream or custom headers the
      // handler set; cookies in res.cookies, the session cookie included, are still sent.
      fail(res, e.what());
    } catch (...) {
      fail(res, "Internal Server Error");
    }
    req.postStream.reset();  // the body (and its temporary file) is not needed any more
    bool ok = writeResponse(c, s, res, keep, version, method == "HEAD");
    return ok && keep;
  }

  static void fail(TResponseInfo& res, const std::string& text) {
    res.responseNo = 500;
    res.contentType = "text/plain";
    if (res.charSet.empty()) res.charSet = "utf-8";
    res.contentText = text;
    res.contentStream.reset();
    res.customHeaders.clear();
  }
};

Listener::Listener(TWebSrv& srv) : impl_(std::make_unique<Impl>(srv)) {}
// Destruction stops the listener, joining its threads and waiting for every connection.
Listener::~Listener() { impl_->stop(); }
void Listener::start(int httpPort, int sslPort, const TlsFiles* tls) { impl_->start(httpPort, sslPort, tls); }
void Listener::stop() { impl_->stop(); }
bool Listener::active() const { return impl_->running; }
int Listener::httpPort() const { return impl_->httpPort; }
int Listener::sslPort() const { return impl_->sslPort; }
SessionList& Listener::sessions() { return impl_->sessions; }
int Listener::connections() const {
  // Connections accepted and not yet finished, counted under mu.
  std::lock_guard lk(impl_->mu);
  return static_cast<int>(impl_->conns.size());
}

std::string TRequestInfo::header(std::string_view name) const {
  // Linear search in arrival order, so of repeated headers the first wins.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}
