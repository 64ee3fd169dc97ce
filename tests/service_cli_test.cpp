// The program's headless entry points, run as a real process: "/passwd NAME" stores an
// Argon2id hash in users.txt; "/serve" serves until SIGTERM or SIGINT and exits with 0;
// other starts explain themselves.
#include "cloud/passwords.h"
#include "tests/support/testhome.h"
#include "tests/support/testhttp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The TESSARO_BIN environment variable, when set, takes the place of the compile-time
// TESSARO_BIN_DIR. Either way the executable is the file "tessaro" in that folder.
std::string programPath() {
  const char* bin = std::getenv("TESSARO_BIN");
  return std::string(bin ? bin : TESSARO_BIN_DIR) + "/tessaro";
}

// Holds the child's process id and the parent's ends of its three pipes. in writes to the child's
// standard input; out and err read its standard output and error. -1 marks a member that was never
// set, as in the Proc returned when a pipe cannot be made.
struct Proc {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Starts the program with args, TESSARO_HOME = home and extra environment lines.
Proc spawn(const std::vector<std::string>& args, const std::string& home, const std::vector<std::string>& env = {}) {
  // Each pair is [read end, write end]. The child reads pin[0] and writes to pout[1] and perr[1].
  int pin[2], pout[2], perr[2];
  // On failure an empty Proc with pid -1 is returned, which callers detect by checking pid.
  if (::pipe(pin) != 0 || ::pipe(pout) != 0 || ::pipe(perr) != 0) return {};
  // fork returns 0 in the child. The child rewires its standard streams and then replaces itself
  // with the program.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pin[0], 0);
    ::dup2(pout[1], 1);
    ::dup2(perr[1], 2);
    // After dup2 the child closes every original descriptor. If the child kept its copy of pin[1],
    // its own standard input would never reach end of file.
    for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) ::close(fd);
    ::setenv("TESSARO_HOME", home.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // putenv keeps the given pointer instead of copying it. This works here because env lives
    // until execv, which takes the environment along. Entries have the form "NAME=value".
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // execv needs argv[0] to be the program path, followed by args and a terminating null pointer.
    std::vector<char*> argv;
    std::string prog = programPath();
    argv.push_back(prog.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pin[0]);
  ::close(pout[1]);
  ::close(perr[1]);
  // The parent closes the child's ends, so end of file on out and err arrives once the child
  // exits. Only pin[1], pout[0] and perr[0] are kept.
  return {pid, pin[1], pout[0], perr[0]};
}

// Reads what is available on fd within timeoutMs (until end of file when untilEof).
std::string readFor(int fd, int timeoutMs, const std::string& until = "") {
  // Reads in chunks until the deadline, end of file, a read error, or until the collected text
  // contains until. Whatever was collected is returned.
  std::string s;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The remaining time is recomputed on each round, so timeoutMs bounds the whole call, not each
    // single poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A return of 0 from poll means it timed out; a negative value means an error. Both end the
    // loop.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // read returns 0 once every write end of the pipe is closed, that is, when the child has
    // exited or closed the stream.
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    // The whole collected string is searched, so a marker split across two reads is still found.
    // For example, until "\n" stops once the first complete line has arrived.
    if (!until.empty() && s.find(until) != std::string::npos) break;
  }
  return s;
}

struct Result {
  // Stays -1 when the process could not be started.
  int code = -1;
  std::string out, err;
};

// Runs the program to its end with input on standard input.
Result run(const std::vector<std::string>& args, const std::string& home, const std::string& input = "") {
  Proc p = spawn(args, home);
  Result r;
  if (p.pid <= 0) return r;
  // The input is written in one call and standard input is then closed, so the child sees end of
  // file after it. The (void)! form discards write's result.
  if (!input.empty()) (void)!::write(p.in, input.data(), input.size());
  ::close(p.in);
  // Standard output is drained first, for up to 60 s until end of file. Standard error is read
  // afterwards for up to 5 s.
  r.out = readFor(p.out, 60000);
  r.err = readFor(p.err, 5000);
  int st = 0;
  ::waitpid(p.pid, &st, 0);
  ::close(p.out);
  ::close(p.err);
  // A normal exit gives its own status. Death by a signal is reported as 128 plus the signal
  // number, so SIGTERM (15) gives 143.
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Each test gets its own TempHome. Its constructor points TESSARO_HOME at a fresh folder before
// the test body runs.
class CliTest : public ::testing::Test {
 protected:
  TempHome home;
  void SetUp() override {
    if (programPath().empty()) GTEST_SKIP() << "TESSARO_BIN is not set";
  }
};

TEST_F(CliTest, PasswdStoresAHashAndKeepsOtherLines) {
  // Windows-1252 names and CR LF stay as they are; bob's line is replaced in place.
  home.write("users.txt", "j\xFCrgen=old\r\nBob=plain\r\ncarl=x\r\n");
  Result r = run({"/passwd", "bob"}, home.path(), "New Secret\n");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string f = home.read("users.txt");
  // "j\xFCrgen=old\r\n" is 12 bytes (j, the single byte 0xFC, "rgen", "=old", CR, LF), so the
  // first line must survive byte for byte.
  EXPECT_EQ(f.substr(0, 12), "j\xFCrgen=old\r\n");
  // The name matches regardless of case: "bob" replaces the line "Bob=plain", and the stored name
  // keeps the spelling "Bob".
  size_t b = f.find("\r\nBob=$argon2id$");
  ASSERT_NE(b, std::string::npos) << f;
  size_t e = f.find("\r\n", b + 2);
  // b points at the CR before "Bob=". Adding 6 skips "\r\nBob=" (2 + 4 bytes), so the hash runs
  // from there up to the CR LF at e.
  std::string hash = f.substr(b + 6, e - b - 6);
  EXPECT_TRUE(verifyPassword(hash, "New Secret"));
  EXPECT_FALSE(verifyPassword(hash, "new secret"));
  // Everything from e onward must be exactly carl's line, so nothing is inserted after the
  // replaced entry.
  EXPECT_EQ(f.substr(e), "\r\ncarl=x\r\n");
  // The clear-text password must appear nowhere in the file.
  EXPECT_EQ(f.find("New Secret"), std::string::npos);

  // A new name is appended; a BOM stays.
  home.write("users.txt", "\xEF\xBB\xBF" "ann=1\n");
  r = run({"/passwd", "dora"}, home.path(), "pw\r\n");
  ASSERT_EQ(r.code, 0) << r.err;
  f = home.read("users.txt");
  // The three BOM bytes are kept and the LF line ending is rewritten as CR LF, so the first 3 + 7
  // = 10 bytes are "\xEF\xBB\xBF" followed by "ann=1\r\n".
  EXPECT_EQ(f.substr(0, 10), "\xEF\xBB\xBF" "ann=1\r\n");
  EXPECT_NE(f.find("dora=$argon2id$"), std::string::npos);
}

TEST_F(CliTest, PasswdRefusesBadNamesAndPasswords) {
  home.write("users.txt", "ann=1\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string input, says;
  };
  // Each says value is a fragment of the expected error text. A missing NAME argument must mention
  // "NAME", and empty standard input must say "no password".
  const Case cases[] = {
      {{"/passwd", ""}, "pw\n", "empty"},
      {{"/passwd", "a=b"}, "pw\n", "\"=\""},
      {{"/passwd", "a;b"}, "pw\n", "\";\""},
      {{"/passwd", "a\nb"}, "pw\n", "line break"},
      {{"/passwd", "a\rb"}, "pw\n", "line break"},
      {{"/passwd"}, "pw\n", "NAME"},
      {{"/passwd", "bob"}, "", "no password"},
      {{"/passwd", "bob"}, "\n", "empty"},
  };
  for (const auto& c : cases) {
    // The trace shows the NAME argument, or "(none)" when it is absent.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    Result r = run(c.args, home.path(), c.input);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(home.read("users.txt"), "ann=1\r\n");
  }
}

TEST_F(CliTest, ServeRunsUntilSigtermAndLogsToTheDailyFile) {
  int port = freeLoopbackPort();
  home.write("tessaro.ini", "[Tessaro]\r\nPort=" + std::to_string(port) + "\r\nLangId=en\r\n");
  // The admin account is created through /passwd itself, so the later login is checked against a
  // stored Argon2id hash.
  Result pw = run({"/passwd", "admin"}, home.path(), "Adm1n-pw\n");
  ASSERT_EQ(pw.code, 0) << pw.err;

  // The same start, login and stop cycle runs once for each signal. Both signals must end the
  // server with exit status 0.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Proc p = spawn({"/serve"}, home.path());
    ASSERT_GT(p.pid, 0);
    ::close(p.in);
    // Waits up to 30 s for only the first line of output, the start banner.
    std::string out = readFor(p.out, 30000, "\n");
    // On failure, the assertion message also shows up to 1 s of standard error.
    ASSERT_NE(out.find("Tessaro serves http://"), std::string::npos) << out << readFor(p.err, 1000);
    EXPECT_NE(out.find(":" + std::to_string(port) + "/"), std::string::npos);

    HttpClient c;
    HttpResult r = c.post("http://127.0.0.1:" + std::to_string(port) + "/", "Uid=admin&Pw=Adm1n-pw");
    EXPECT_NE(r.body.find("Signed in: admin"), std::string::npos) << r.body;

    ::kill(p.pid, sig);
    int st = 0;
    ::waitpid(p.pid, &st, 0);
    ::close(p.out);
    ::close(p.err);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // After the exit nothing answers on the port. The request therefore fails and reports status 0
    // rather than 200.
    EXPECT_NE(HttpClient().get("http://127.0.0.1:" + std::to_string(port) + "/").status, 200);
  }
  // The day's log file holds the server and request lines.
  std::string logs;
  // Every file in the log folder is read whatever its name, so the check does not depend on the
  // day's file name. Both runs write there.
  for (const auto& e : std::filesystem::directory_iterator(home.path() + "log"))
    logs += home.read("log/" + e.path().filename().string());
  EXPECT_NE(logs.find("Start Webserver"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Stop Webserver"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Login: #1 admin"), std::string::npos) << logs;
}

// With an SSLPort set but no key or certificate in the home folder, /serve must exit with status 1
// and name what is missing.
TEST_F(CliTest, ServeWithoutTlsFilesExitsWithOne) {
  home.write("tessaro.ini", "[Tessaro]\r\nPort=" + std::to_string(freeLoopbackPort()) +
                                "\r\nSSLPort=" + std::to_string(freeLoopbackPort()) + "\r\n");
  Result r = run({"/serve"}, home.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("key or certificate"), std::string::npos) << r.err;
}

// An empty argument list, unknown switches and a dash in place of the slash must all fail with a
// non-zero status and point to "tessaro /serve".
TEST_F(CliTest, OtherStartsNameServe) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"/install"}, {"/service"}, {"-serve"}}) {
    Result r = run(args, home.path());
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("tessaro /serve"), std::string::npos) << r.err;
  }
}

}  // namespace
