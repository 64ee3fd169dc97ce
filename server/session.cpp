/*
 * Keeps live sessions in a map from id to shared TSession under one mutex and ends any whose
 * lastUse is older than timeout when it is looked up, swept or evicted. find renews lastUse on
 * each hit, create evicts before inserting once maxSessions is reached, and renew moves an entry
 * to a new key without replacing the object. The paths shown that remove entries lower the
 * open-session counter; nowNs is the single time source, so a clock set for tests ages every
 * session alike.
 */
#include "server/session.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace {
// Null means the steady clock is used; atomic so a test may swap it while request threads read it.
std::atomic<int64_t (*)()> testClock{nullptr};
}

std::string newSessionId() {
  // The static local runs sodium_init once, thread-safely, before the first random bytes are
  // drawn.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  static const char hex[] = "0123456789abcdef";
  std::string id(32, '0');
  // Each byte becomes two digits, high nibble first, so 0x3f gives "3f" and the id is always 32
  // characters.
  for (size_t i = 0; i < sizeof b; ++i) {
    id[2 * i] = hex[b[i] >> 4];
    id[2 * i + 1] = hex[b[i] & 15];
  }
  return id;
}

std::string sessionCookie(const std::string& id) {
  return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax";
}

int64_t SessionList::nowNs() {
  if (auto c = testClock.load()) return c();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SessionList::setClockForTests(int64_t (*clock)()) { testClock.store(clock); }

SessionList::SessionList(std::atomic<int>& connectCt, std::atomic<int>& sessionCt)
    : connectCt_(connectCt), sessionCt_(sessionCt) {}

SessionList::~SessionList() { clear(); }

SessionPtr SessionList::find(const std::string& id) {
  if (id.empty()) return nullptr;
  std::lock_guard lk(mu_);
  auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  int64_t now = nowNs();
  // An expired entry is removed on lookup, so the caller gets the same null as for an unknown id.
  if (now - it->second->lastUse.load() > timeout.count()) {
    endLocked(it);
    return nullptr;
  }
  it->second->lastUse.store(now);
  return it->second;
}

SessionPtr SessionList::create(const std::string& remoteIp) {
  auto s = std::make_shared<TSession>();
  s->remoteIp = remoteIp;
  s->lastUse.store(nowNs());
  std::lock_guard lk(mu_);
  if (map_.size() >= maxSessions) evictLocked();
  // A collision of 128 random bits does not happen; the loop only keeps ids unique.
  do s->id = newSessionId();
  while (map_.count(s->id));
  map_.emplace(s->id, s);
  ++connectCt_;
  ++sessionCt_;
  return s;
}

void SessionList::renew(const SessionPtr& s, const std::string& newId, const std::string& remoteIp) {
  std::lock_guard lk(mu_);
  auto it = map_.find(s->id);
  // Only an entry that is this very object is moved; an unlisted or already replaced session just
  // gets new fields and stays out of the map.
  bool listed = it != map_.end() && it->second == s;
  if (listed) map_.erase(it);
  s->id = newId;
  s->remoteIp = remoteIp;
  s->lastUse.store(nowNs());
  if (listed) map_[newId] = s;
}

void SessionList::endLocked(std::unordered_map<std::string, SessionPtr>::iterator it) {
  map_.erase(it);
  --sessionCt_;
}

void SessionList::evictLocked() {
  // Drop the expired ones first; if that is not enough, the longest idle tenth.
  int64_t now = nowNs();
  for (auto it = map_.begin(); it != map_.end();) {
    auto next = std::next(it);
    if (now - it->second->lastUse.load() > timeout.count()) endLocked(it);
    it = next;
  }
  if (map_.size() < maxSessions) return;
  std::vector<int64_t> uses;
  uses.reserve(map_.size());
  for (auto& [id, s] : map_) uses.push_back(s->lastUse.load());
  // Example: 200000 sessions give drop 20000; nth_element puts the 20000th smallest use time at
  // drop-1, and sessions used at or before that cut are ended until drop reaches zero.
  size_t drop = std::max<size_t>(1, map_.size() / 10);
  std::nth_element(uses.begin(), uses.begin() + static_cast<long>(drop - 1), uses.end());
  int64_t cut = uses[drop - 1];
  for (auto it = map_.begin(); it != map_.end() && drop > 0;) {
    auto next = std::next(it);
    if (it->second->lastUse.load() <= cut) {
      endLocked(it);
      --drop;
    }
    it = next;
  }
}

size_t SessionList::sweep() {
  // Declared before the lock guard, so the last references are released, and the sessions
  // destroyed, after the mutex is unlocked.
  std::vector<SessionPtr> ended;  // freed outside the lock
  std::lock_guard lk(mu_);
  int64_t now = nowNs();
  size_t n = 0;
  for (auto it = map_.begin(); it != map_.end();) {
    auto next = std::next(it);
    if (now - it->second->lastUse.load() > timeout.count()) {
      ended.push_back(it->second);
      endLocked(it);
      ++n;
    }
    it = next;
  }
  return n;
}

void SessionList::clear() {
  std::lock_guard lk(mu_);
  sessionCt_ -= static_cast<int>(map_.size());
  map_.clear();
}

size_t SessionList::count() const {
  std::lock_guard lk(mu_);
  return map_.size();
}
