// Making a transform (.mst) from a base package and a changed copy of it: the rows each table
// adds, deletes and changes, written with the transform's own string pool into a compound file
// that the engine (src/msi) applies with TRANSFORMS=. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

#include "msi/transform.h"

namespace launchweave::publish {

struct TransformOptions {
  uint32_t validation = msi::kValidateProduct | msi::kValidateUpgradeCode;
  uint32_t error_conditions = 0;
};

// The number of rows a transform adds, deletes and changes (for the publisher's report).
struct TransformCounts {
  int tables = 0;
  int inserted = 0;
  int deleted = 0;
  int updated = 0;
};

// Writes out as the transform that turns base into changed (through a temporary name: out is
// complete or untouched). false with *error when a package cannot be read, a table changed its
// columns in a way a transform cannot carry, or out cannot be written.
bool GenerateTransform(const std::string& base, const std::string& changed, const std::string& out,
                       const TransformOptions& options, std::string* error);
bool GenerateTransform(const std::string& base, const std::string& changed, const std::string& out,
                       const TransformOptions& options, TransformCounts* counts,
                       std::string* error);

}  // namespace launchweave::publish
