// Password hashing and verification with libsodium's Argon2id.
#include "cloud/passwords.h"

#include <sodium.h>

#include <mutex>
#include <semaphore>
#include <stdexcept>

namespace {

constexpr std::string_view kMark = "$argon2id$";

void initSodium() {
  static std::once_flag once;
  // sodium_init must come before any other libsodium call. call_once keeps concurrent first calls
  // from racing, and a throw leaves the flag unset, so the next call tries again.
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  });
}

// Bounds the memory of concurrent hash computations.
std::counting_semaphore<kPwMaxParallel>& pwSlots() {
  // All slots start free. The fifth concurrent caller blocks in acquire until another caller's
  // guard releases a slot.
  static std::counting_semaphore<kPwMaxParallel> slots(kPwMaxParallel);
  return slots;
}

struct SlotGuard {
  SlotGuard() { pwSlots().acquire(); }
  ~SlotGuard() { pwSlots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

const std::string& dummyHash() {
  // Built on the first call with the same cost as every new hash, so verifying against it takes as
  // long as a real verify.
  static const std::string h = hashPassword("tessaro-no-such-user");
  return h;
}

}  // namespace

bool isPasswordHash(std::string_view stored) { return stored.substr(0, kMark.size()) == kMark; }

std::string hashPassword(std::string_view pw) {
  initSodium();
  char out[crypto_pwhash_STRBYTES];
  int rc;
  {
    SlotGuard slot;
    // The inner scope frees the slot before the result is checked and the string is built.
    rc = crypto_pwhash_str_alg(out, pw.data(), pw.size(), kPwOpsLimit, kPwMemLimit, crypto_pwhash_ALG_ARGON2ID13);
  }
  if (rc != 0) throw std::runtime_error("password hash failed (out of memory)");
  return std::string(out);
}

bool verifyPassword(std::string_view stored, std::string_view pw) {
  if (isPasswordHash(stored)) {
    initSodium();
    // libsodium reads a NUL-terminated string. A value as long as its buffer, or one with an inner
    // NUL, could not be passed whole, so it is refused.
    if (stored.size() >= crypto_pwhash_STRBYTES || stored.find('\0') != std::string_view::npos) return false;
    std::string s(stored);  // NUL-terminated copy
    SlotGuard slot;
    return crypto_pwhash_str_verify(s.c_str(), pw.data(), pw.size()) == 0;
  }
  // An empty stored password means no password is set: nobody logs in with it.
  if (stored.empty() || stored.size() != pw.size()) return false;
  return sodium_memcmp(stored.data(), pw.data(), stored.size()) == 0;
}

void verifyDummy(std::string_view pw) { (void)verifyPassword(dummyHash(), pw); }
