/*
 * Chooses the installed features and their components. Each feature's level is overridden by the
 * Condition rows that hold. Selection then starts from the features installed before or, on a
 * first install without any add or remove list, those enabled at or below INSTALLLEVEL. ADDLOCAL,
 * ADDSOURCE and ADDDEFAULT add names and their enabled parents, and REMOVE takes names away. A
 * last pass keeps only enabled features whose whole parent chain stays installed.
 */
#include "msi/features.h"

#include <functional>

#include "platform/text.h"

namespace launchweave::msi {
namespace {

std::string Get(const PropertyMap& properties, const char* name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::string() : it->second;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= bound visits the empty item after a trailing comma; blank items are dropped, so "" and
  // " , " give an empty list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = comma + 1;
  }
  return items;
}

}  // namespace

bool SelectFeatures(const FeatureTables& tables, const PropertyMap& properties,
                    const std::optional<std::set<std::string>>& before, FeatureSelection* out,
                    std::string* error) {
  *out = {};
  // A package without features installs every component, and levels and lists are not consulted.
  if (tables.features.empty()) {
    out->all_components = true;
    return true;
  }
  std::map<std::string, const FeatureRow*> by_name;
  for (const auto& f : tables.features) {
    by_name[f.feature] = &f;
    out->levels[f.feature] = f.level;
  }
  for (const auto& c : tables.conditions) {
    if (by_name.count(c.feature) == 0) continue;
    auto holds = EvaluateCondition(c.condition, properties);
    // nullopt means the condition could not be evaluated, which fails the whole selection; a plain
    // false only leaves the table's level.
    if (!holds) {
      *error = "the condition of feature " + c.feature + " cannot be evaluated: " + c.condition;
      return false;
    }
    if (*holds) out->levels[c.feature] = c.level;
  }
  int install_level = 1;
  std::string level_text = Get(properties, "INSTALLLEVEL");
  if (!level_text.empty()) {
    long long parsed = ParseLeadingInteger(level_text);
    // A value that parses to zero or less keeps the default install level of 1.
    if (parsed > 0) install_level = static_cast<int>(parsed);
  }
  auto enabled = [&](const std::string& f) { return out->levels[f] > 0; };

  const char* adding[] = {"ADDLOCAL", "ADDSOURCE", "ADDDEFAULT"};
  // Any non-empty add or remove list makes a first install start from nothing, so ADDLOCAL=Docs
  // installs Docs alone.
  bool requested = !Get(properties, "REMOVE").empty();
  for (const char* name : adding) requested = requested || !Get(properties, name).empty();

  std::set<std::string> installed;
  // On maintenance the earlier set is kept, minus names that are no longer in the Feature table.
  if (before) {
    for (const auto& f : *before) {
      if (by_name.count(f) != 0) installed.insert(f);
    }
  } else if (!requested) {
    for (const auto& f : tables.features) {
      // With the default level 1, a level 3 feature stays out unless INSTALLLEVEL is 3 or more.
      if (enabled(f.feature) && out->levels[f.feature] <= install_level)
        installed.insert(f.feature);
    }
  }

  // Features named to be added bring their parents with them.
  std::set<std::string> named;
  // ALL applies to every feature, while names missing from the table go to unknown and are
  // otherwise ignored; the same expansion serves the remove list.
  auto expand = [&](const std::string& text, const std::function<void(const std::string&)>& apply) {
    for (const auto& item : SplitList(text)) {
      if (item == "ALL") {
        for (const auto& f : tables.features) apply(f.feature);
      } else if (by_name.count(item) == 0) {
        out->unknown.push_back(item);
      } else {
        apply(item);
      }
    }
  };
  for (const char* name : adding) {
    expand(Get(properties, name), [&](const std::string& f) {
      // Level 0 features are skipped even when named or reached through ALL.
      if (!enabled(f)) return;
      installed.insert(f);
      named.insert(f);
    });
  }
  for (const auto& f : named) {
    // Walks up from each named feature adding its ancestors, and stops at the top, at a parent
    // missing from the table, or at a disabled parent.
    for (std::string p = by_name[f]->parent; !p.empty() && by_name.count(p) != 0 && p != f;
         p = by_name[p]->parent) {
      if (!enabled(p)) break;
      installed.insert(p);
      if (by_name[p]->parent == p) break;
    }
  }
  // REMOVE runs after the additions, so a feature both added (for example through ALL) and removed
  // ends up removed.
  expand(Get(properties, "REMOVE"), [&](const std::string& f) { installed.erase(f); });

  // Disabled features never install, nor does a feature whose parent does not.
  std::function<bool(const std::string&, int)> stays = [&](const std::string& f, int depth) {
    // A parent chain deeper than 64 counts as not installed. Because a parent must itself stay,
    // removing Main also drops Plugins.
    if (depth > 64 || installed.count(f) == 0 || !enabled(f)) return false;
    const std::string& parent = by_name[f]->parent;
    if (parent.empty() || parent == f || by_name.count(parent) == 0) return true;
    return stays(parent, depth + 1);
  };
  for (const auto& f : installed) {
    if (stays(f, 0)) out->installed.insert(f);
  }
  for (const auto& fc : tables.feature_components) {
    // A component listed under several features is installed when any of them is.
    if (out->installed.count(fc.feature) != 0) out->components.insert(fc.component);
  }
  return true;
}

}  // namespace launchweave::msi
