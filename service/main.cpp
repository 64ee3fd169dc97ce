// Program entry of tessaro: chooses the run mode from the first argument.
//   /serve         the file service in the foreground (terminals, containers, the unit)
//   /passwd NAME   stores the hash of a password read from standard input for NAME
#include "cloud/webcontent.h"
#include "server/websrv.h"
#include "service/passwd.h"
#include "service/serve.h"
#include "util/folders.h"
#include "util/resources.h"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void setUp() {
  PortableMode = 1;
  AppTitle = "Tessaro";
  initApp();
  initServerPaths();
  setResourceStore(webContentEntries());
}

bool hasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = argc > 1 ? argv[1] : "";

  if (first == "/serve") {
    // Before any thread exists, so every thread inherits the blocked stop signals.
    blockStopSignals();
    setUp();
    return runServe();
  }
  if (first == "/passwd") {
    setUp();
    if (argc < 3) {
      std::cerr << "tessaro /passwd: give the user name: tessaro /passwd NAME (the password is read from "
                   "standard input).\n";
      return 2;
    }
    return runPasswd(argv[2], std::cin, std::cout, std::cerr);
  }
  if (first == "/install" || first == "/uninstall") {
    std::cerr << "Tessaro: " << first
              << " is not available in this version. Run the file service with: tessaro /serve\n";
    return 2;
  }
  if (!hasDisplay()) {
    std::cerr << "Tessaro: no display found for the desktop panel. Run the file service in the foreground "
                 "with: tessaro /serve\n";
    return 1;
  }
  std::cerr << "Tessaro: the desktop panel is not available in this version. Run the file service with: "
               "tessaro /serve\n";
  return 1;
}
