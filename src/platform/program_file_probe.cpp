// Started by program_file_test: prints what it knows of itself.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/program_file.h"

int main(int argc, char** argv) {
  // Adoption runs first, so ExecutablePath and /proc/self/comm below already reflect an adopted
  // installer file.
  argc = launchweave::platform::AdoptInstallerFile(argc, argv);
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  std::printf("path=%s\ncomm=%s\nargc=%d\nargument=%s\n",
              launchweave::platform::ExecutablePath().c_str(), comm.c_str(), argc,
              argc > 1 ? argv[1] : "");
  return 0;
}
