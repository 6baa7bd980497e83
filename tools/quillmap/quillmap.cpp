// Quillmap: the stand-in for the product that the installer installs in the demo and the tests.
// It carries the product's file version (the installer's version checks read it) and runs under
// the product's program name, so the installer can find it running:
//   Quillmap [SECONDS]   prints its version; with SECONDS, stays running that long (or until
//                        it is ended).
// With QUILLMAP_START_LOG set, each start appends the program's path to that file, so a test or
// the demo can tell that the installer started the product.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("QUILLMAP_START_LOG"); log != nullptr && *log != '\0') {
    if (FILE* f = std::fopen(log, "a")) {
      char self[4096];
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::fprintf(f, "%s\n", n > 0 ? std::string(self, static_cast<size_t>(n)).c_str() : argv[0]);
      std::fclose(f);
    }
  }
  std::printf("Quillmap 24.1.0\n");
  std::fflush(stdout);
  if (argc < 2) return 0;
  const long seconds = std::strtol(argv[1], nullptr, 10);
  for (long i = 0; i < seconds; ++i) sleep(1);
  return 0;
}
