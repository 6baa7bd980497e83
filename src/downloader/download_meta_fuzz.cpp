// Fuzz target: any bytes as a downloaded ".meta" file. Reading must not crash, and what is
// accepted must serialise back to exactly the bytes read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "downloader/download_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto meta = downloader::CreateDownloadMetaSimple(data, size);
  if (!meta) return 0;
  if (meta->length < 0) std::abort();  // it would size the local file
  const auto bytes = downloader::SerializeDownloadMeta(*meta);
  if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) std::abort();
  return 0;
}
