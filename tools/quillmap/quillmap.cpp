// Quillmap: the stand-in for the product that the installer installs in the demo and the tests.
// It carries the product's file version (the installer's version checks read it) and runs under
// the product's program name, so the installer can find it running:
//   Quillmap [SECONDS]   prints its version; with SECONDS, stays running that long (or until
//                        it is ended).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("Quillmap 24.1.0\n");
  std::fflush(stdout);
  if (argc < 2) return 0;
  const long seconds = std::strtol(argv[1], nullptr, 10);
  for (long i = 0; i < seconds; ++i) sleep(1);
  return 0;
}
