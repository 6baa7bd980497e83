// Fuzz target: any bytes as an ELF program. The version note, the certificate footer and the
// text after the first certificate must be read without a crash and without reading outside the
// file; a file that the stamping step accepts must give back the text it stamped.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "operations/certificate_table.h"
#include "operations/elf_file.h"
#include "platform/unique_fd.h"

using namespace launchweave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::UniqueFd fd(memfd_create("program", MFD_CLOEXEC));
  if (!fd || write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  (void)operations::ReadElfFileVersion(path);
  if (const auto table = operations::ReadElfCertificateTable(path)) {
    if (table->offset + table->size + operations::kCertificateFooterSize != size) std::abort();
  }
  const std::string text = operations::ReadEmbeddedText(path);
  if (text.size() > operations::kMaxEmbeddedTextBytes) std::abort();
  (void)operations::EmbeddedTextPrefix(text, 5);

  std::string error;
  if (operations::AppendCertificateTable(path, {0x30, 0x03, 0x02, 0x01, 0x00}, "channel=beta",
                                         &error)) {
    if (operations::ReadEmbeddedText(path) != "channel=beta") std::abort();
  }
  return 0;
}
