// The layers of src/ and the directions in which their files may include each other's headers:
//
//   platform <- support <- downloader, htmlui <- operations, services <- workflow <- product <- app
//   platform <- msi (the package engine) <- operations, services, workflow, ...
//
// A folder includes its own headers and those of the folders below it; nothing includes upward.
// Within the middle tier the workflow builds on the operations and the services, never the
// other way round. Every `#include "folder/..."` line of every file under src/ is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"platform", {"platform"}},
    {"support", {"platform", "support"}},
    {"msi", {"platform", "msi"}},
    {"downloader", {"platform", "support", "downloader"}},
    {"htmlui", {"platform", "support", "htmlui"}},
    {"operations", {"platform", "support", "msi", "downloader", "htmlui", "operations"}},
    {"services", {"platform", "support", "msi", "downloader", "htmlui", "services"}},
    {"workflow",
     {"platform", "support", "msi", "downloader", "htmlui", "operations", "services", "workflow"}},
    {"product",
     {"platform", "support", "msi", "downloader", "htmlui", "operations", "services", "workflow",
      "product"}},
    {"app",
     {"platform", "support", "msi", "downloader", "htmlui", "operations", "services", "workflow",
      "product", "app"}},
};

struct Include {
  std::string file;
  int line;
  std::string folder;  // the including file's folder under src/
  std::string target;  // the included header's first folder
};

std::vector<Include> IncludesUnder(const fs::path& src) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"(([a-z_]+)/[^"]+)")re");
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp" && extension != ".in") continue;
    const fs::path relative = fs::relative(entry.path(), src);
    const std::string folder = relative.begin()->string();
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      std::smatch match;
      // Headers that are not in src/ (the tests' own helpers under tests/) belong to no layer.
      if (std::regex_search(text, match, kInclude) && fs::exists(src / match[1].str())) {
        found.push_back({relative.string(), number, folder, match[2]});
      }
    }
  }
  return found;
}

TEST(IncludeDirection, EveryIncludeOfSrcPointsDownOrSideways) {
  const std::vector<Include> includes = IncludesUnder(LW_SOURCE_DIR "/src");
  ASSERT_GT(includes.size(), 100u) << "the tree was not found";
  std::set<std::string> folders_seen;
  for (const Include& include : includes) {
    folders_seen.insert(include.folder);
    const auto rule = kMayInclude.find(include.folder);
    ASSERT_NE(rule, kMayInclude.end())
        << "src/" << include.folder << " is no layer of the table; add it where it belongs";
    EXPECT_TRUE(rule->second.count(include.target) == 1)
        << "src/" << include.file << ":" << include.line << " includes \"" << include.target
        << "/...\", above or beside " << include.folder;
  }
  EXPECT_TRUE(folders_seen.count("platform") && folders_seen.count("msi") &&
              folders_seen.count("app"));
}

TEST(IncludeDirection, TheTableItselfOnlyPointsDown) {
  // No two layers may include each other, and each may include itself.
  for (const auto& [folder, allowed] : kMayInclude) {
    EXPECT_EQ(allowed.count(folder), 1u) << folder;
    for (const std::string& other : allowed) {
      if (other == folder) continue;
      EXPECT_EQ(kMayInclude.at(other).count(folder), 0u) << folder << " and " << other;
    }
  }
  EXPECT_EQ(kMayInclude.at("product").count("app"), 0u);
}

}  // namespace
