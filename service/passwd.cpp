// "tessaro /passwd NAME": the headless way to create users or change their password.
#include "service/passwd.h"

#include "cloud/pagetext.h"
#include "cloud/passwords.h"
#include "util/datafile.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <exception>
#include <filesystem>

namespace {

constexpr size_t kMaxField = 256;  // longest name or password a login accepts (characters)

}  // namespace

std::string checkUserName(const std::string& name) {
  if (name.empty()) return "The user name is empty.";
  if (name.find_first_of("=;\r\n") != std::string::npos)
    return "A user name must not contain \"=\", \";\" or a line break.";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "A user name must not contain control characters.";
  if (utf8Check(name) == Utf8Kind::IllFormed) return "The user name is not valid UTF-8 text.";
  if (charCount(name) > kMaxField) return "The user name is longer than 256 characters.";
  return "";
}

int runPasswd(const std::string& name, std::istream& in, std::ostream& out, std::ostream& err) {
  if (std::string why = checkUserName(name); !why.empty()) {
    err << "tessaro /passwd: " << why << "\n";
    return 2;
  }
  std::string pw;
  if (!std::getline(in, pw) && pw.empty()) {
    err << "tessaro /passwd: no password on standard input (one line expected).\n";
    return 2;
  }
  if (!pw.empty() && pw.back() == '\r') pw.pop_back();
  if (pw.empty()) {
    err << "tessaro /passwd: the password is empty.\n";
    return 2;
  }
  if (charCount(pw) > kMaxField) {
    err << "tessaro /passwd: the password is longer than 256 characters.\n";
    return 2;
  }

  const std::string file = ProgramDir + "users.txt";
  try {
    std::string hash = hashPassword(pw);
    std::error_code ec;
    std::filesystem::create_directories(ProgramDir, ec);  // a new home folder
    TextEncoding enc = TextEncoding::Utf8;
    TStrings users = loadDataFile(file, &enc);
    // Names match without case, as at login; an existing line keeps its spelling (the
    // user's folder is named after it).
    long i = users.indexOfName(name);
    if (i >= 0)
      users[static_cast<size_t>(i)] = users.names(static_cast<size_t>(i)) + "=" + hash;
    else
      users.add(name + "=" + hash);
    saveDataFile(file, users, enc);
  } catch (const std::exception& e) {
    err << "tessaro /passwd: cannot write " << file << ": " << e.what() << "\n";
    return 1;
  }
  out << "Password stored for " << name << " in " << file << "\n";
  return 0;
}
