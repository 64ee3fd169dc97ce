#pragma once
// The listener's session list: one TSession per client cookie IDHTTPSESSIONID, ended after
// a period without requests. Ids are 16 random bytes as 32 lower-case hex digits.
#include "server/http_types.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// Name of the session cookie.
inline constexpr const char* kSessionCookie = "IDHTTPSESSIONID";

// 16 bytes from the system's secure random source as 32 lower-case hex digits.
std::string newSessionId();
// The Set-Cookie value that hands a session id to the browser.
std::string sessionCookie(const std::string& id);

class SessionList {
 public:
  // connectCt and sessionCt are the server module's counters (sessions started since
  // creation, sessions open now).
  SessionList(std::atomic<int>& connectCt, std::atomic<int>& sessionCt);
  ~SessionList();
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  // The live session of that id (its use time renewed), or null when unknown or expired.
  SessionPtr find(const std::string& id);
  // Starts a new session for a client.
  SessionPtr create(const std::string& remoteIp);
  // Gives a session a new id (and address) in place: the same object, still listed.
  // The caller holds the session's lock.
  void renew(const SessionPtr& s, const std::string& newId, const std::string& remoteIp);
  // Ends every session idle for longer than the time-out; returns how many ended.
  size_t sweep();
  // Ends every session (the listener stops).
  void clear();
  size_t count() const;

  // Idle time after which a session ends (30 minutes).
  std::chrono::nanoseconds timeout{std::chrono::minutes(30)};
  // Sessions kept at most; past it the longest idle tenth is ended (a client that never
  // returns its cookie gets a new session per request).
  size_t maxSessions = 200000;

  // Steady clock in nanoseconds (replaceable so that tests can age sessions).
  static int64_t nowNs();
  static void setClockForTests(int64_t (*clock)());

 private:
  void endLocked(std::unordered_map<std::string, SessionPtr>::iterator it);
  void evictLocked();
  mutable std::mutex mu_;
  std::unordered_map<std::string, SessionPtr> map_;
  std::atomic<int>& connectCt_;
  std::atomic<int>& sessionCt_;
};
