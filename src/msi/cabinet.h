// Extracting the files an install needs from a cabinet (libgcab), embedded in the package or
// beside it, into a staging folder. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include "msi/platform_names.h"

typedef struct _GInputStream GInputStream;

namespace launchweave::msi {

struct CabinetEntry {
  std::filesystem::path staged;  // where the entry is written
  int64_t size = 0;              // expected size
};

// Called with each entry's name (its key) and size once it is written; false cancels the
// extraction (which then returns false with *error empty).
using ExtractProgress = std::function<bool(const std::string& name, int64_t bytes)>;

// Extracts the entries named in *wanted (by their name in the cabinet: the File table's key)
// from a seekable stream holding the cabinet. Every wanted entry must be present with its
// expected size; other entries are skipped. false with the reason in *error.
bool ExtractCabinet(GInputStream* cabinet, const std::map<std::string, CabinetEntry>& wanted,
                    const std::filesystem::path& staging_folder, const ExtractProgress& progress,
                    std::string* error);
// The same from a cabinet file.
bool ExtractCabinetFile(const std::filesystem::path& cabinet,
                        const std::map<std::string, CabinetEntry>& wanted,
                        const std::filesystem::path& staging_folder,
                        const ExtractProgress& progress, std::string* error);

}  // namespace launchweave::msi
