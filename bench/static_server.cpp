// Benchmark server for bench/server-rps.sh: the real listener, dispatch and request
// object with a handler that answers every request with the same small text from memory
// (path /file/NAME: the file NAME of the page folder through sendFileRes instead).
//   static_server HOME PORT
#include "server/webres.h"
#include "server/websrv.h"
#include "util/files.h"
#include "util/folders.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string body;  // the bytes of HOME/html/hello.txt, read once

std::string handle(TWebRes& wr) {
  if (wr.Doc.rfind("/file/", 0) == 0) {
    wr.Doc.erase(0, 5);
    wr.sendFileRes("fe");
  } else {
    wr.Res.contentType = "text/plain";
    wr.Res.contentText = body;
    wr.Sended = true;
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
  HttpPort = std::atoi(argv[2]);
  SslPort = 0;
  body = loadBytes(HtmlPath + "/hello.txt");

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
