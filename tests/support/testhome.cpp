/*
 * Gives each TempHome a unique temporary folder, points TESSARO_HOME and the utility library's
 * folders at it, and removes it recursively on destruction. write and read take paths relative to
 * that folder. The file also makes a self-signed certificate with the openssl command, finds a
 * loopback port by binding to port 0, and provides EnvVar, which sets or removes one variable for
 * a scope and then restores the old state.
 */
#include "tests/support/testhome.h"

#include "util/folders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "tessaro-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the six X characters in place. On failure the
  // unchanged template is used as the path.
  char* p = ::mkdtemp(tmpl.data());
  path_ = std::string(p ? p : tmpl.c_str()) + "/";
  ::setenv("TESSARO_HOME", path_.c_str(), 1);
  PortableMode = 1;
  initFolders();
}

TempHome::~TempHome() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

std::string TempHome::write(const std::string& rel, const std::string& bytes) const {
  fs::path f = fs::path(path_) / rel;
  fs::create_directories(f.parent_path());
  // The file is written in binary mode and truncated, so it holds exactly the given bytes.
  std::ofstream o(f, std::ios::binary | std::ios::trunc);
  o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return f.string();
}

std::string TempHome::read(const std::string& rel) const {
  std::ifstream i(fs::path(path_) / rel, std::ios::binary);
  std::ostringstream s;
  s << i.rdbuf();
  return s.str();
}

bool TempHome::exists(const std::string& rel) const { return fs::exists(fs::path(path_) / rel); }

bool makeTestCertificate(const std::string& dir, const std::string& passPhrase) {
  fs::create_directories(dir);
  std::string key = dir + "/key.pem", crt = dir + "/server.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj /CN=localhost -keyout '" + key +
                    "' -out '" + crt + "' ";
  cmd += passPhrase.empty() ? "-nodes" : ("-passout 'pass:" + passPhrase + "'");
  cmd += " >/dev/null 2>&1";
  // std::system returns 0 only when the shell command succeeded. All of its output is discarded.
  return std::system(cmd.c_str()) == 0;
}

int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose. getsockname reads the choice back, and the socket is closed
  // right after.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
  // The previous value is saved before any change (nullopt when unset), so the destructor can
  // restore either state.
  if (const char* v = std::getenv(name)) old_ = v;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
  ::tzset();
}

EnvVar::~EnvVar() {
  if (old_)
    ::setenv(name_, old_->c_str(), 1);
  else
    ::unsetenv(name_);
  ::tzset();
}
