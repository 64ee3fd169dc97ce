// "tessaro /serve": runs the file service in the foreground until SIGTERM or SIGINT.
#include "service/serve.h"

#include "cloud/webunit.h"
#include "server/websrv.h"
#include "util/folders.h"
#include "util/text.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

namespace {

// The same set is blocked at startup and waited on in runServe.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Stops the listener before deleting the modules and clears the globals so that nothing points at
// freed objects.
void freeModules() {
  if (WebSrv) WebSrv->Stop();
  delete WebUnit;
  WebUnit = nullptr;
  delete WebSrv;
  WebSrv = nullptr;
}

}  // namespace

void blockStopSignals() {
  sigset_t set = stopSignals();
  // Called before any thread exists, so these signals reach only the sigwait in runServe.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runServe() {
  WebSrv = new TWebSrv;
  WebUnit = new TWebUnit;
  WebSrv->Service = true;

  bool ok = false;
  try {
    // A thrown error and a false return both free the modules and exit with 1.
    ok = WebUnit->Start();
  } catch (const std::exception& e) {
    std::cerr << "Tessaro: the server cannot start: " << e.what() << "\n";
    freeModules();
    return 1;
  }
  if (!ok) {
    std::cerr << "Tessaro: the server cannot start: HTTPS is configured (SSLPort) but the key or certificate "
                 "is missing in "
              << ProgramDir << "crt/ (see the log in " << LogPath << ").\n";
    freeModules();
    return 1;
  }

  std::string ip = WebSrv->getIp();
  // The bound ports are printed, so a configured port of 0 shows the real one.
  std::cout << "Tessaro serves http://" << ip << ":" << WebSrv->boundHttpPort() << "/";
  if (SslPort > 0) std::cout << " and https://" << ip << ":" << WebSrv->boundSslPort() << "/";
  if (ip != "127.0.0.1") std::cout << " (on this computer http://127.0.0.1:" << WebSrv->boundHttpPort() << "/)";
  std::cout << "\nHome folder: " << ProgramDir << "\nLog: " << LogPath << "\nStop with Ctrl+C or SIGTERM.\n"
            << std::flush;

  sigset_t set = stopSignals();
  int sig = 0;
  // sigwait returns nonzero on failure, so the loop waits again until a stop signal arrives.
  while (sigwait(&set, &sig) != 0) {
  }

  freeModules();
  std::cout << "Tessaro stopped.\n" << std::flush;
  return 0;
}
