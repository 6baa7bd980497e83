// Transforms (.mst): what one says about the package it was made for, whether it fits a package,
// and applying one (making them belongs to the publisher's tool, lw-publish). The transform file
// format (a compound file holding the changed rows of each table and its own string pool) is read
// here, on libgsf's compound files; the packages are read and changed through libmsi.
// libmsi cannot make transforms, and its own applier loses the table names of the streams it
// enumerates (it skips one byte of a three-byte character), so it applies none. Any thread; no
// shared state.
#pragma once

#include <cstdint>
#include <string>
#include "msi/platform_names.h"

typedef struct _LibmsiDatabase LibmsiDatabase;

namespace launchweave::msi {

// Validation flags (the high word of the summary's character count).
inline constexpr uint32_t kValidateLanguage = 0x0001;
inline constexpr uint32_t kValidateProduct = 0x0002;
inline constexpr uint32_t kValidatePlatform = 0x0004;
inline constexpr uint32_t kValidateMajorVersion = 0x0008;
inline constexpr uint32_t kValidateMinorVersion = 0x0010;
inline constexpr uint32_t kValidateUpdateVersion = 0x0020;
inline constexpr uint32_t kValidateNewLessBase = 0x0040;
inline constexpr uint32_t kValidateNewLessEqualBase = 0x0080;
inline constexpr uint32_t kValidateNewEqualBase = 0x0100;
inline constexpr uint32_t kValidateNewGreaterEqualBase = 0x0200;
inline constexpr uint32_t kValidateNewGreaterBase = 0x0400;
inline constexpr uint32_t kValidateUpgradeCode = 0x0800;

// What a transform's summary says about the package it was made from.
struct TransformInfo {
  std::string base_template;  // "x64;1033"
  std::string new_template;
  std::string base_product_code;
  std::string base_version;
  std::string new_product_code;
  std::string new_version;
  std::string upgrade_code;
  uint32_t validation = 0;
  uint32_t error_conditions = 0;
};

// false with *error when the file is not a transform (not a compound file, no summary).
bool ReadTransformInfo(const std::string& path, TransformInfo* info, std::string* error);

// The facts of the package a transform is to be applied to.
struct PackageFacts {
  std::string product_code;
  std::string version;
  std::string upgrade_code;
  std::string language;  // ProductLanguage
  std::string platform;  // "x64", "Intel", ...
};

// Whether the transform's validation flags accept the package; *why says what differs.
bool TransformFits(const TransformInfo& info, const PackageFacts& package, std::string* why);

// Error conditions a transform's summary may suppress (the low word of its character count).
inline constexpr uint32_t kTransformErrorAddExistingRow = 0x01;
inline constexpr uint32_t kTransformErrorDeleteMissingRow = 0x02;
inline constexpr uint32_t kTransformErrorAddExistingTable = 0x04;
inline constexpr uint32_t kTransformErrorDeleteMissingTable = 0x08;
inline constexpr uint32_t kTransformErrorUpdateMissingRow = 0x10;

// Applies the transform at path to an open database, in memory: the package file is never
// written (a read-only database takes the changes too). Error conditions not in suppressed fail it;
// false with *error.
bool ApplyTransformFile(LibmsiDatabase* db, const std::string& path, uint32_t suppressed,
                        std::string* error);

// Writes the transform stored in the package under name (TRANSFORMS=:name) to out as a transform
// file of its own. false with *error when the package has no such storage.
bool ExtractEmbeddedTransform(const std::string& package, const std::string& name,
                              const std::string& out, std::string* error);

}  // namespace launchweave::msi
