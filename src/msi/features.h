// Which features an install, modification or repair leaves installed, and so which components:
// feature levels (and the Condition table's levels) against INSTALLLEVEL, the ADDLOCAL,
// ADDSOURCE, ADDDEFAULT and REMOVE lists ("ALL" or feature names separated by commas), Level 0
// features that never install, and the feature tree (a child needs its parent; a child asked for
// by name brings its parents). Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "msi/condition.h"
#include "msi/package.h"
#include "msi/platform_names.h"

namespace launchweave::msi {

struct FeatureTables {
  std::vector<FeatureRow> features;
  std::vector<FeatureComponentRow> feature_components;
  std::vector<FeatureConditionRow> conditions;
};

struct FeatureSelection {
  std::set<std::string> installed;    // features installed after the operation
  std::set<std::string> components;   // components of those features
  std::map<std::string, int> levels;  // after the Condition table
  std::vector<std::string> unknown;   // names in the lists that are no feature
  bool all_components = false;        // the package has no Feature table
};

// before: the features installed before (nullopt for a first install). false with *error when a
// Condition row's condition cannot be evaluated.
bool SelectFeatures(const FeatureTables& tables, const PropertyMap& properties,
                    const std::optional<std::set<std::string>>& before, FeatureSelection* out,
                    std::string* error);

}  // namespace launchweave::msi
