#pragma once
// Stored passwords of users.txt: Argon2id strings (libsodium), beginning with the mark
// "$argon2id$". A stored password without the mark is a plain password of an older list.
#include <string>
#include <string_view>

// Argon2id cost of new hashes: about 20 MiB of memory per hash; a verify takes a few
// dozen milliseconds on an ordinary machine.
inline constexpr unsigned long long kPwOpsLimit = 2;
inline constexpr size_t kPwMemLimit = 19u * 1024 * 1024;
// Verifies (and hashes) running at once; more wait, so a burst of logins cannot
// take more than this many times the memory of one.
inline constexpr int kPwMaxParallel = 4;

// True when stored carries the hash mark.
bool isPasswordHash(std::string_view stored);
// A new Argon2id string for pw (random salt). Throws std::runtime_error when out of memory.
std::string hashPassword(std::string_view pw);
// Checks pw against a stored password: a hash is verified by libsodium (constant time),
// a plain password is compared exactly, in constant time for equal lengths. An empty
// stored password never matches.
bool verifyPassword(std::string_view stored, std::string_view pw);
// Spends the time of one verify without a stored password, so an unknown user name
// answers as slowly as a wrong password.
void verifyDummy(std::string_view pw);
