// Started by program_image_test, from its file or from memory: prints what it knows of itself.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "platform/program_image.h"

// The descriptors above 2 that the program was started with (its own listing's left out).
std::string Descriptors() {
  std::string list;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return "?";
  while (const dirent* entry = readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(folder)) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  closedir(folder);
  return list;
}

int main(int argc, char** argv) {
  launchweave::platform::AdoptProgramFile();
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  const std::string descriptors = Descriptors();
  std::printf("path=%s\ncomm=%s\nvariable=%s\nargument=%s\ndescriptors=%s\n",
              launchweave::platform::ExecutablePath().c_str(), comm.c_str(),
              std::getenv("LAUNCHWEAVE_PROGRAM_FILE") != nullptr ? "set" : "unset",
              argc > 1 ? argv[1] : "", descriptors.c_str());
  return 0;
}
