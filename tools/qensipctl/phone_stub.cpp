#include <cstdio>

// The console phone arrives with the real engine.
int RunConsolePhone(int, char**) {
  std::fprintf(stderr, "qensipctl: the console phone is not part of this build yet\n");
  return 1;
}
