// Files for engine tests: a private temporary folder removed at the end, pattern contents that
// show where a byte came from, and whole-file reads.
// Threads: test thread only.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "downloader/download_meta.h"
#include "platform/temp_folder.h"

namespace downloader::testing {

class TestFolder {
 public:
  TestFolder() : path_(launchweave::platform::CreateUniqueTempFolder().value_or("")) {}
  ~TestFolder() {
    if (!path_.empty()) launchweave::platform::DeleteFolderTree(path_);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // With a trailing "/"; empty when no folder could be made.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Bytes that differ per position and per seed.
inline std::string PatternBytes(std::size_t size, std::uint32_t seed = 1) {
  std::string data(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Writes path + ".meta" for the file at path.
inline bool WriteMetaFor(const std::string& path) {
  auto meta = MakeDownloadMeta(path);
  if (!meta) return false;
  auto bytes = SerializeDownloadMeta(*meta);
  WriteFile(path + ".meta", std::string(bytes.begin(), bytes.end()));
  return true;
}

}  // namespace downloader::testing
