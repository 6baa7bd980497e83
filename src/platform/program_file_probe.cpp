// Started by program_image_test, from its file or from memory: prints what it knows of itself.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/program_image.h"

int main(int argc, char** argv) {
  launchweave::platform::AdoptProgramFile();
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  std::printf("path=%s\ncomm=%s\nvariable=%s\nargument=%s\n",
              launchweave::platform::ExecutablePath().c_str(), comm.c_str(),
              std::getenv("LAUNCHWEAVE_PROGRAM_FILE") != nullptr ? "set" : "unset",
              argc > 1 ? argv[1] : "");
  return 0;
}
