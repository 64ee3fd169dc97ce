// Program entry of tessaro.
#include <cstdio>

int main(int argc, char** argv) {
  std::puts("Tessaro: the service mode is not built yet.");
  return 0;
}
