#pragma once
// A temporary home folder (TESSARO_HOME) for one test, with the process-wide folders of
// the utility library pointed at it (server tests also call initServerPaths()).
// Removed when the test ends.
#include <optional>
#include <string>

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The folder, with trailing "/".
  const std::string& path() const { return path_; }
  // Writes a file below the home folder (creating folders); returns its full path.
  std::string write(const std::string& rel, const std::string& bytes) const;
  // Reads a file below the home folder; empty when missing.
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;

 private:
  std::string path_;
};

// Makes a self-signed certificate for localhost: dir/key.pem and dir/server.pem.
// With a pass phrase the key is encrypted with it. Returns true on success.
bool makeTestCertificate(const std::string& dir, const std::string& passPhrase = "");

// A free loopback port (bound and released).
int freeLoopbackPort();

// Sets (or, with no value, removes) an environment variable for one scope; the time zone
// is re-read both ways so TZ changes take effect.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};
