// Fuzz target: any bytes as a program file that claims to be PE. The version resource, the
// certificate table and the text after the first certificate must be read without a crash and
// without reading outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "operations/certificate_table.h"
#include "operations/pe_file.h"
#include "platform/unique_fd.h"

using namespace launchweave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::UniqueFd fd(memfd_create("program", MFD_CLOEXEC));
  if (!fd || write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  (void)operations::ReadPeFileVersion(path);
  if (const auto table = operations::ReadPeCertificateTable(path)) {
    if (table->offset > size || table->size > size - table->offset) {
      // Allowed by the reader's contract, but then no text may come out of it.
      if (!operations::ReadEmbeddedText(path).empty()) std::abort();
      return 0;
    }
  }
  const std::string text = operations::ReadEmbeddedText(path);
  if (text.size() > operations::kMaxEmbeddedTextBytes) std::abort();
  for (int count : {0, 1, 7, 100000}) (void)operations::EmbeddedTextPrefix(text, count);
  return 0;
}
