#include "platform/file_read.h"

#include <fcntl.h>
#include <unistd.h>

namespace launchweave::platform {

bool ReadWholeFile(const std::string& path, std::string* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    data->append(buffer, static_cast<size_t>(got));
  close(fd);
  return got == 0;
}

}  // namespace launchweave::platform
