#pragma once
// "tessaro /passwd NAME": stores the Argon2id hash of a password read from standard
// input for NAME in users.txt.
#include <istream>
#include <ostream>
#include <string>

// Exit codes: 0 stored, 1 the file could not be written, 2 refused (bad name or
// password; the message says why).
int runPasswd(const std::string& name, std::istream& in, std::ostream& out, std::ostream& err);
// Why a user name cannot be stored, or empty when it can.
std::string checkUserName(const std::string& name);
