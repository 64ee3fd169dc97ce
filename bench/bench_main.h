#pragma once
// The common frame of the benchmark servers: the real listener and request object with
// a handler of the benchmark's own, on HOME and PORT from the command line, quiet log,
// running until SIGINT or SIGTERM.
#include "server/webres.h"
#include "server/websrv.h"
#include "util/folders.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

inline int benchMain(int argc, char** argv, THttpCom handler, void (*setup)() = nullptr) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s HOME PORT\n", argv[0]);
    return 2;
  }
  ::setenv("TESSARO_HOME", argv[1], 1);
  PortableMode = 1;
  initFolders();
  initServerPaths();
  LogProc = [](const std::string&) {};
  HttpPort = std::atoi(argv[2]);
  SslPort = 0;
  if (setup) setup();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // listener threads inherit the mask

  TWebSrv ws;
  if (!ws.Start(handler)) {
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
