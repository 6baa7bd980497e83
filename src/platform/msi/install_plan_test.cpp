/*
 * Table-driven tests for the install-plan functions, each case pairing an input with its expected
 * result. BuildInstallPlan is exercised end to end on a small Directory tree, then on conditional
 * alternative components, then on copies of the tables each damaged in one way. A fixed
 * StandardFolders set makes every expected path a literal string.
 */
#include "platform/msi/install_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace launchweave::platform::msi {
namespace {

using ::testing::HasSubstr;

TEST(InstallPlan, ParsesPropertyAssignments) {
  struct Case {
    const char* text;
    bool ok;
    PropertyMap expected;
  };
  // "A=1 A=2" shows the later assignment winning, and X="" shows an empty quoted value. "/qn A=1"
  // fails on the switch token, "=1" on its empty name and A="open on the unclosed quote.
  const Case cases[] = {
      {"", true, {}},
      {"  A=1   B=two ", true, {{"A", "1"}, {"B", "two"}}},
      {R"(INSTALLDIR="/opt/Quill map" HIDE_FINISH=1)",
       true,
       {{"INSTALLDIR", "/opt/Quill map"}, {"HIDE_FINISH", "1"}}},
      {R"(X="say ""hi""")", true, {{"X", R"(say "hi")"}}},
      {R"(X="" Y=a)", true, {{"X", ""}, {"Y", "a"}}},
      {"A=1 A=2", true, {{"A", "2"}}},
      {"/qn A=1", false, {}},
      {"=1", false, {}},
      {R"(A="open)", false, {}},
  };
  for (const auto& c : cases) {
    PropertyMap out;
    std::string error;
    EXPECT_EQ(ParsePropertyAssignments(c.text, &out, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.expected) << c.text;
    }
  }
  // What FormatPropertyAssignment writes parses back to the same value.
  for (const std::string value : {"", "plain", "with blank", R"(a "quote")"}) {
    PropertyMap out;
    std::string error;
    // Round trip through the formatter and parser, covering empty, blank-bearing and quote-bearing
    // values.
    ASSERT_TRUE(ParsePropertyAssignments(FormatPropertyAssignment("P", value), &out, &error));
    EXPECT_EQ(out["P"], value);
  }
}

TEST(InstallPlan, TargetNamesAndSafeNames) {
  EXPECT_EQ(TargetLongName("PROGRA~1|Program Files:src"), "Program Files");
  EXPECT_EQ(TargetLongName("Quillmap"), "Quillmap");
  EXPECT_EQ(TargetLongName(".:SourceDir"), ".");
  EXPECT_EQ(TargetLongName("QM|Quillmap"), "Quillmap");
  // "../x" is refused for its separator. "..a" is accepted because only the exact names "." and
  // ".." are refused.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_FALSE(IsSafeName(bad)) << bad;
  for (const char* good : {"a", "..a", "Program Files", "x.y"})
    EXPECT_TRUE(IsSafeName(good)) << good;
}

// Fake absolute roots, so resolved paths can be compared as literal strings.
const StandardFolders kStandard{"/pf", "/data", "/desk"};

std::vector<DirectoryRow> Tree(const std::string& install_name) {
  // TARGETDIR is the root, and ProgramFilesFolder is standard even though its DefaultDir is ".".
  // MakerDir uses the long name after '|'. Same is "." and so aliases INSTALLDIR, and BinDir hangs
  // below that alias.
  return {{"TARGETDIR", "", "SourceDir"},
          {"ProgramFilesFolder", "TARGETDIR", "."},
          {"MakerDir", "ProgramFilesFolder", "BRELLOC|Brelloc"},
          {"INSTALLDIR", "MakerDir", install_name},
          {"Same", "INSTALLDIR", "."},
          {"BinDir", "Same", "bin"}};
}

TEST(InstallPlan, ResolvesDirectories) {
  struct Case {
    std::vector<DirectoryRow> rows;
    PropertyMap properties;
    std::string error;  // empty: resolves
    std::map<std::string, std::string> expected;
  };
  // The first case traces TARGETDIR -> /pf, ProgramFilesFolder -> /pf from kStandard, then one
  // name per level, down to bin. The TARGETDIR=/t case shows a standard folder ignoring its
  // parent. The A/B rows form a cycle that only the depth limit ends.
  const Case cases[] = {
      {Tree("Quillmap"),
       {},
       "",
       {{"TARGETDIR", "/pf"},
        {"INSTALLDIR", "/pf/Brelloc/Quillmap"},
        {"BinDir", "/pf/Brelloc/Quillmap/bin"}}},
      {Tree("Quillmap"),
       {{"INSTALLDIR", "/srv/q/"}},
       "",
       {{"INSTALLDIR", "/srv/q"}, {"BinDir", "/srv/q/bin"}}},
      {Tree("Quillmap"), {{"INSTALLDIR", "/srv/./x/../q"}}, "", {{"INSTALLDIR", "/srv/q"}}},
      {Tree("Quillmap"), {{"TARGETDIR", "/t"}}, "", {{"INSTALLDIR", "/pf/Brelloc/Quillmap"}}},
      {Tree(".."), {}, "would leave its parent folder", {}},
      {Tree("a/b"), {}, "would leave its parent folder", {}},
      {Tree("Quillmap"), {{"INSTALLDIR", "relative"}}, "not an absolute path", {}},
      {{{"A", "Missing", "a"}}, {}, "has no row Missing", {}},
      {{{"A", "B", "a"}, {"B", "A", "b"}}, {}, "cycle", {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::filesystem::path> out;
    std::string error;
    bool ok = ResolveDirectories(c.rows, c.properties, kStandard, &out, &error);
    // Success must agree with whether an error fragment is expected.
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
    // out[key] inserts an empty path for a missing key, so an absent folder fails the comparison
    // instead of throwing.
    for (const auto& [key, path] : c.expected) EXPECT_EQ(out[key].string(), path) << key;
  }
}

TEST(InstallPlan, FormatsText) {
  // Answers only three names, so every other token formats to "".
  FormatLookup lookup = [](char kind, std::string_view name) -> std::string {
    if (kind == '#' && name == "f") return "/pf/q/f.txt";
    if (kind == '$' && name == "c") return "/pf/q/";
    if (kind == '\0' && name == "INSTALLDIR") return "/pf/q/";
    return "";
  };
  struct Case {
    const char* text;
    std::string expected;
  };
  // "[\\[]x[\\]]" takes both escapes: "[\[]" emits '[' and "[\]]" emits ']', giving "[x]". "[]" is
  // copied unchanged because an empty token is not a token.
  const Case cases[] = {
      {"[INSTALLDIR]", "/pf/q/"},        {"\"[#f]\" --x", "\"/pf/q/f.txt\" --x"},
      {"[$c]bin", "/pf/q/bin"},          {"[UNKNOWN]x", "x"},
      {"a[~]b", std::string("a\0b", 3)}, {"[\\[]x[\\]]", "[x]"},
      {"no [close", "no [close"},        {"[]", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.text, lookup), c.expected) << c.text;
}

TEST(InstallPlan, ConvertsRegistryValues) {
  struct Case {
    std::optional<std::string> value;
    bool key_only;
    uint32_t type;
    std::vector<uint8_t> data;
  };
  // "#-1" parses to -1, lies within range and is cast to 0xFFFFFFFF. "#99999999999" exceeds the
  // unsigned 32-bit maximum and becomes text. "#xabc" is padded to "0abc", and "#%%TEMP%" loses
  // only its two-character prefix.
  const Case cases[] = {
      {std::nullopt, true, kRegSz, {}},
      {"#42", false, kRegDword, RegDwordData(42)},
      {"#-1", false, kRegDword, RegDwordData(0xFFFFFFFF)},
      {"#99999999999", false, kRegSz, RegStringData("99999999999")},
      {"#1 choice", false, kRegSz, RegStringData("1 choice")},
      {"##1", false, kRegSz, RegStringData("#1")},
      {"#%%TEMP%", false, kRegExpandSz, RegStringData("%TEMP%")},
      {"#x0aFF", false, kRegBinary, {0x0a, 0xff}},
      {"#xabc", false, kRegBinary, {0x0a, 0xbc}},
      {std::string("en\0de\0", 6), false, kRegMultiSz, RegMultiStringData({"en", "de"})},
      {"plain", false, kRegSz, RegStringData("plain")},
  };
  for (const auto& c : cases) {
    RegistryData out;
    ASSERT_TRUE(ParseRegistryValue(c.value, &out)) << c.value.value_or("(null)");
    EXPECT_EQ(out.key_only, c.key_only);
    // A key-only result carries no type or data worth checking.
    if (c.key_only) continue;
    EXPECT_EQ(out.type, c.type) << *c.value;
    EXPECT_EQ(out.data, c.data) << *c.value;
  }
  RegistryData out;
  // Non-hex digits make the hex pair parse fail.
  EXPECT_FALSE(ParseRegistryValue(std::string("#xZZ"), &out));
}

TEST(InstallPlan, ComparesVersions) {
  EXPECT_EQ(CompareVersions("24.1.0", "24.2.0"), -1);
  // Fields compare as numbers, so 10 beats 9.
  EXPECT_EQ(CompareVersions("24.10", "24.9.9"), 1);
  // Missing trailing fields compare equal to zeros.
  EXPECT_EQ(CompareVersions("1.2", "1.2.0.0"), 0);
  EXPECT_EQ(CompareVersions("", "0"), 0);
}

TEST(InstallPlan, MatchesUpgradeRows) {
  const std::string code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A01}";
  // older has only an upper bound of 24.1.0 and newer only a lower bound. Attributes 1 and 2 set
  // neither 0x100 nor 0x200, so both bounds are exclusive.
  UpgradeRow older{code, "", "24.1.0", 1, "UP"};
  UpgradeRow newer{code, "24.1.0", "", 2, "DOWN"};
  // The lowercase code still matches through the case-insensitive comparison.
  EXPECT_TRUE(UpgradeMatches(older, "{6c1f3a52-7d0b-4e36-9a44-2b8f0d6e1a01}", "24.0.9"));
  EXPECT_FALSE(UpgradeMatches(older, code, "24.1.0"));
  // Attribute 0x200 makes the upper bound inclusive.
  EXPECT_TRUE(UpgradeMatches({code, "", "24.1.0", 0x200, ""}, code, "24.1.0"));
  EXPECT_FALSE(UpgradeMatches(older, "{00000000-0000-0000-0000-000000000000}", "1.0"));
  EXPECT_TRUE(UpgradeMatches(newer, code, "24.2.0"));
  EXPECT_FALSE(UpgradeMatches(newer, code, "24.1.0"));
}

TEST(InstallPlan, BuildsFilesAndRegistryAndRefusesBadRows) {
  PackageTables tables;
  tables.directories = Tree("Quillmap");
  // Main's attribute 0x100 puts its registry row in the 64-bit view.
  tables.components = {{"Main", "INSTALLDIR", 0x100}, {"Bin", "BinDir", 0}};
  // The sequences run opposite to table order, so the plan must reorder the files.
  tables.files = {{"tool", "Bin", "TOOL~1.DAT|tool.dat", 20, 2},
                  {"readme", "Main", "readme.txt", 10, 1}};
  tables.registry = {
      {"r1", 2, "SOFTWARE\\Q", std::string("Dir"), std::string("[INSTALLDIR]"), "Main"},
      {"r2", -1, "SOFTWARE\\Q", std::string("Tool"), std::string("[#tool]"), "Bin"},
      {"r3", 1, "Software\\Q\\Empty", std::string("*"), std::nullopt, "Bin"}};
  InstallPlan plan;
  std::string error;
  // ALLUSERS=1 makes the -1 root of r2 resolve to the machine hive.
  ASSERT_TRUE(BuildInstallPlan(tables, {{"ALLUSERS", "1"}}, kStandard, &plan, &error)) << error;
  ASSERT_EQ(plan.files.size(), 2u);
  EXPECT_EQ(plan.files[0].key, "readme");  // sequence order
  EXPECT_EQ(plan.files[1].target, "/pf/Brelloc/Quillmap/bin/tool.dat");
  // 20 + 10 bytes from the two planned files.
  EXPECT_EQ(plan.total_bytes, 30);
  EXPECT_EQ(plan.install_location, "/pf/Brelloc/Quillmap");
  ASSERT_EQ(plan.registry.size(), 3u);
  EXPECT_EQ(plan.registry[0].view, RegView::k64);
  // The directory value ends in '/', from the separator added for formatting.
  EXPECT_EQ(plan.registry[0].data.data, RegStringData("/pf/Brelloc/Quillmap/"));
  EXPECT_EQ(plan.registry[1].root, RegRoot::kLocalMachine);  // -1 with ALLUSERS=1
  EXPECT_EQ(plan.registry[1].view, RegView::k32);
  EXPECT_EQ(plan.registry[1].data.data, RegStringData("/pf/Brelloc/Quillmap/bin/tool.dat"));
  // A "*" name with a null value gives a key-only row.
  EXPECT_TRUE(plan.registry[2].data.key_only);
  EXPECT_EQ(plan.registry[2].root, RegRoot::kCurrentUser);

  // Alternative components by condition: only the one whose condition holds is planned, even
  // when both put a file of the same name in the same folder.
  PackageTables alternatives = tables;
  // VersionNT64 is set, so Main's condition holds and Bin's is false.
  alternatives.components = {{"Main", "INSTALLDIR", 0x100, "VersionNT64"},
                             {"Bin", "INSTALLDIR", 0, "NOT VersionNT64"}};
  alternatives.files = {{"a", "Main", "tool.dat", 1, 1}, {"b", "Bin", "tool.dat", 2, 2}};
  // r2 belongs to Bin, so skipping Bin leaves a single registry value.
  alternatives.registry = {tables.registry[0], tables.registry[1]};
  ASSERT_TRUE(BuildInstallPlan(alternatives, {{"VersionNT64", "603"}}, kStandard, &plan, &error))
      << error;
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].key, "a");
  ASSERT_EQ(plan.registry.size(), 1u);
  EXPECT_EQ(plan.skipped_components, std::vector<std::string>{"Bin"});
  // The expected error shows Bin is no longer skipped once its condition cannot be evaluated, so
  // both tool.dat files are planned and collide.
  alternatives.components[1].condition = "&Feature = 3";
  EXPECT_FALSE(BuildInstallPlan(alternatives, {{"VersionNT64", "603"}}, kStandard, &plan, &error));
  EXPECT_THAT(error, HasSubstr("duplicate target"));

  struct Bad {
    std::function<void(PackageTables&)> damage;
    const char* error;
  };
  // "..|.." has the long name "..", and "x/../../y" is refused for its separator. The duplicate
  // case moves readme into Bin's folder under tool.dat. Root 7 is outside the table roots, and
  // "#xQQ" fails hex parsing.
  const Bad bad[] = {
      {[](PackageTables& t) { t.files[0].file_name = "..|.."; }, "would leave its folder"},
      {[](PackageTables& t) { t.files[0].file_name = "x/../../y"; }, "would leave its folder"},
      {[](PackageTables& t) { t.files[0].component = "Nope"; }, "missing component"},
      {[](PackageTables& t) { t.components[0].directory = "Nope"; }, "missing folder"},
      {[](PackageTables& t) {
         t.files[1].file_name = "tool.dat";
         t.files[1].component = "Bin";
       },
       "duplicate target"},
      {[](PackageTables& t) { t.registry[0].root = 7; }, "unknown root"},
      {[](PackageTables& t) { t.registry[0].value = "#xQQ"; }, "bad binary"},
  };
  for (const auto& b : bad) {
    // Each damage is applied to a fresh copy, so one case cannot leak into the next.
    PackageTables damaged = tables;
    b.damage(damaged);
    // Empty properties mean no ALLUSERS and no folder overrides.
    EXPECT_FALSE(BuildInstallPlan(damaged, {}, kStandard, &plan, &error)) << b.error;
    EXPECT_THAT(error, HasSubstr(b.error));
  }
}

}  // namespace
}  // namespace launchweave::platform::msi
