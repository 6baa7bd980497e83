// Extraction of a ZIP archive into a folder, shared by the UI bundle (the archive appended to the
// executable) and the ZIP packages of the install workflow.
//
// Safety rules: an entry name that is absolute, has a ".." component or would otherwise land
// outside the target folder fails the extraction; links and special files in the archive are
// refused, and no link already inside the target is followed. Entries are streamed to disk in
// small blocks, never held whole in memory; an entry larger than the free space fails before any
// byte is written. Extraction stops at the first failing entry; entries written before it stay.
//
// Blocking; runs on the calling thread (a worker thread for packages).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/logger.h"
#include "support/zip_locator.h"
#include "support/zip_reporter.h"

namespace launchweave::zip {

// How far an archive may expand before it is taken for a bomb. Checked on the sizes the central
// directory states, before anything is written (extraction itself never writes more than an
// entry's stated size).
struct ExtractLimits {
  uint64_t max_total;    // bytes of all entries together
  uint64_t max_ratio;    // stated size over compressed size, per entry and for the archive
  uint64_t ratio_floor;  // entries (and archives) expanding to no more than this are not judged
};

// The page bundle is our own few megabytes of pages, scripts and pictures.
inline constexpr ExtractLimits kBundleLimits{256ull << 20, 100, 1ull << 20};
// A package is a product's setup program and its files.
inline constexpr ExtractLimits kPackageLimits{32ull << 30, 100, 1ull << 20};

// Extracts every entry of the archive in fd (a plain ZIP file, or any file with an archive
// appended, see LocateArchive) into folder, which is created with its parents when missing.
// The reporter, when given, gets progress (i, count) before entry i, (count, count) at the end,
// and the Win32 code of a failed read or write. The logger, when given, gets the reason of a
// failure at TRACE level. The caller keeps ownership of fd.
// An archive beyond limits fails before anything is extracted.
bool UnzipFileToFolder(int fd, const std::string& folder, ZipReporter* reporter = nullptr,
                       Logger* logger = nullptr, const ExtractLimits& limits = kPackageLimits);

// The reason an archive of archive_size bytes with these entries is beyond limits, or nullopt.
std::optional<std::string> ExpansionBeyondLimits(const std::vector<EntryExtent>& entries,
                                                 uint64_t archive_size,
                                                 const ExtractLimits& limits);

// The entry name as a relative path below the target folder: "\" taken as a separator like "/",
// empty and "." components dropped, components joined with "/". nullopt for an absolute name
// ("/x", "\x", "C:x"), a ".." component or a NUL byte. "" means the target folder itself.
std::optional<std::string> SafeRelativePath(std::string_view name);

}  // namespace launchweave::zip
