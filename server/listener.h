#pragma once
// The HTTP(S) listener: plain and TLS bindings, one thread per connection with blocking
// I/O (so a handler may block without stalling other clients), keep-alive, sessions,
// request bodies, and a watchdog that bounds how long a client may take.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TWebSrv;
class SessionList;

// Limits of the listener; process-wide, taken by Listener::start (tests lower them).
struct ListenerLimits {
  std::string bindAddress = "0.0.0.0";        // IPv4 address the bindings listen on
  size_t headerLimit = 16 * 1024;               // request line and headers
  std::chrono::milliseconds idleTimeout{75000};   // keep-alive wait for the next request
  std::chrono::milliseconds headerTimeout{30000}; // first byte (or accept) to complete header
  std::chrono::milliseconds ioTimeout{60000};     // longest stall while a body moves
  int64_t minRate = 4096;                       // bytes/s a body must average after ioTimeout
  int64_t memoryBody = 1 << 20;                 // body bytes kept in memory; also the limit
                                                // without BodyLimitProc
  int64_t formLimit = 4 << 20;                  // url-encoded bodies (in memory)
  int maxConnections = 4096;                    // open connections at most
  std::chrono::milliseconds lingerTime{2000};   // reading what a client still sends after
                                                // an answer that closes the connection
};
extern ListenerLimits listenerLimits;

// Files and pass phrase of the TLS binding.
struct TlsFiles {
  std::string keyFile, certFile, rootFile;  // rootFile may be empty
  std::string password;
};

class Listener {
 public:
  explicit Listener(TWebSrv& srv);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds httpPort and, when sslPort > 0, sslPort (TLS exactly there; one TLS binding when
  // both are equal) and starts accepting. Throws std::system_error when a port cannot be
  // bound, std::runtime_error when the TLS files cannot be used; nothing listens then.
  void start(int httpPort, int sslPort, const TlsFiles* tls);
  // Stops accepting, closes idle connections, lets running requests finish and ends
  // every session.
  void stop();
  bool active() const;
  int httpPort() const;  // bound ports (0 when not bound)
  int sslPort() const;
  SessionList& sessions();
  int connections() const;  // open connections now

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
