// Benchmark server for bench/download.sh and bench/upload.sh: the real listener and
// request object, with a handler that serves files of the page folder (GET) and saves
// multipart uploads into <home>/up/ (POST). Runs until SIGINT or SIGTERM.
//   download_upload_server HOME PORT
#include "server/webres.h"
#include "server/websrv.h"
#include "util/folders.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string handle(TWebRes& wr) {
  if (wr.UpFiles) {
    wr.FilePath = ProgramDir + "up/";
    int n = wr.SaveUploads("/", "*");
    wr.SendContent(std::to_string(n) + "\n");
  } else {
    wr.sendFileRes("fe");
  }
  return {};
}

void quietLog(const std::string&) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOME PORT\n", argv[0]);
    return 2;
  }
  ::setenv("TESSARO_HOME", argv[1], 1);
  PortableMode = 1;
  initFolders();
  initServerPaths();
  LogProc = &quietLog;
  BodyLimitProc = [](const TSession*) { return int64_t(-1); };
  HttpPort = std::atoi(argv[2]);
  SslPort = 0;

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // listener threads inherit the mask

  TWebSrv ws;
  if (!ws.Start(&handle)) {
    std::fprintf(stderr, "listener did not start\n");
    return 1;
  }
  std::printf("listening on %d\n", HttpPort);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  ws.Stop();
  return 0;
}
