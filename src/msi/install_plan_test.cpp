/*
 * Tests the install-plan steps in the order a package meets them. They cover parsing property
 * assignments, picking long folder names, resolving the folder tree, expanding bracketed text,
 * converting registry strings to a type and bytes, comparing versions and matching upgrade rows.
 * The later tests run ResolveDirectories and BuildInstallPlan together through the local Plan
 * helper, on the tables from SmallTables and the folder chain from Tree, with kStandard giving the
 * standard folders fixed absolute paths. Most tests are case tables run in a loop, each case's
 * text streamed into its failure message.
 */
#include "msi/install_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

using ::testing::HasSubstr;

// Quoted values keep their blanks, and a doubled quote inside quotes stands for one quote. A later
// assignment to the same name replaces the earlier one. A word without '=' such as "/qn", an empty
// name, or an unclosed quote fails the whole text.
TEST(InstallPlan, ParsesPropertyAssignments) {
  struct Case {
    const char* text;
    bool ok;
    PropertyMap expected;
  };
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
    // The map is compared only when parsing succeeds; after a failure its contents are not part of
    // the contract.
    if (c.ok) {
      EXPECT_EQ(out, c.expected) << c.text;
    }
  }
  // What FormatPropertyAssignment writes parses back to the same value.
  for (const std::string value : {"", "plain", "with blank", R"(a "quote")"}) {
    PropertyMap out;
    std::string error;
    // Round trip through both functions, including the empty value and a value with quotes and a
    // blank.
    ASSERT_TRUE(ParsePropertyAssignments(FormatPropertyAssignment("P", value), &out, &error));
    EXPECT_EQ(out["P"], value);
  }
}

TEST(InstallPlan, TargetNamesAndSafeNames) {
  // The long name is the part after '|' and before ':', so "PROGRA~1|Program Files:src" gives
  // "Program Files"; with neither mark the text comes back whole.
  EXPECT_EQ(TargetLongName("PROGRA~1|Program Files:src"), "Program Files");
  EXPECT_EQ(TargetLongName("Quillmap"), "Quillmap");
  EXPECT_EQ(TargetLongName(".:SourceDir"), ".");
  EXPECT_EQ(TargetLongName("QM|Quillmap"), "Quillmap");
  // Empty, "." and "..", and any name with a forward or back slash are refused; "..a" passes
  // because it is not a whole ".." component.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"})
    EXPECT_FALSE(IsSafeName(bad)) << bad;
  for (const char* good : {"a", "..a", "Program Files", "x.y"})
    EXPECT_TRUE(IsSafeName(good)) << good;
}

// Rows whose key is one of these names resolve to the fixed path given here.
const FolderMap kStandard{{"ProgramFilesFolder", "/pf"},
                          {"CommonAppDataFolder", "/data"},
                          {"DesktopFolder", "/desk"},
                          {"ProgramMenuFolder", "/menu"},
                          {"WindowsFolder", "/win"}};

// The "." rows add no path part, so Same resolves to INSTALLDIR's path and BinDir to
// INSTALLDIR/bin; install_name lets a case put an unsafe name into INSTALLDIR's row.
std::vector<DirectoryRow> Tree(const std::string& install_name) {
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
  // A property named after a row overrides that row's path, and its children follow it. The value
  // is normalised: a trailing slash dropped, "." and ".." folded, backslashes made slashes. A
  // TARGETDIR property leaves INSTALLDIR under /pf, since INSTALLDIR's chain runs through
  // ProgramFilesFolder. A drive-letter path counts as not absolute.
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
      // A folder set with Windows separators (a custom action's "[ProgramFilesFolder]A\\B").
      {Tree("Quillmap"),
       {{"INSTALLDIR", "/pf/Brelloc\\Quill map"}},
       "",
       {{"INSTALLDIR", "/pf/Brelloc/Quill map"}, {"BinDir", "/pf/Brelloc/Quill map/bin"}}},
      {Tree("Quillmap"), {{"INSTALLDIR", "C:\\Program Files\\Q"}}, "not an absolute path", {}},
      {{{"A", "Missing", "a"}}, {}, "has no row Missing", {}},
      {{{"A", "B", "a"}, {"B", "A", "b"}}, {}, "cycle", {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::filesystem::path> out;
    std::string error;
    bool ok = ResolveDirectories(c.rows, c.properties, kStandard, &out, &error);
    // Failure is expected exactly when the case names an error, and the message is then matched by
    // substring.
    EXPECT_EQ(ok, c.error.empty()) << error;
    if (!c.error.empty()) {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
    for (const auto& [key, path] : c.expected) EXPECT_EQ(out[key].string(), path) << key;
  }
}

TEST(InstallPlan, FormatsText) {
  // The lookup gets the character after '[' ('#', '$' or '\0' for a plain property) and the name.
  // An empty answer makes the bracket vanish, so "[UNKNOWN]x" gives "x".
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
  // "[~]" becomes a NUL character and "[\\[]" a literal bracket; an unclosed "[" and an empty "[]"
  // stay as written.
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
  // "#" with a number gives a DWORD, and "#-1" wraps to 0xFFFFFFFF. A number out of 32-bit range
  // or followed by text falls back to a string without the '#'. "##" keeps one '#', "#%" gives an
  // expandable string, and "#x" hex gives bytes, where an odd digit count gets a leading zero
  // ("abc" becomes 0a bc). Embedded NULs make a multi-string.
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
    // A key-only result has no type or data to compare.
    if (c.key_only) continue;
    EXPECT_EQ(out.type, c.type) << *c.value;
    EXPECT_EQ(out.data, c.data) << *c.value;
  }
  RegistryData out;
  // A non-hex digit after "#x" fails the conversion instead of falling back to a string.
  EXPECT_FALSE(ParseRegistryValue(std::string("#xZZ"), &out));
}

TEST(InstallPlan, ComparesVersions) {
  EXPECT_EQ(CompareVersions("24.1.0", "24.2.0"), -1);
  EXPECT_EQ(CompareVersions("24.10", "24.9.9"), 1);
  EXPECT_EQ(CompareVersions("1.2", "1.2.0.0"), 0);
  EXPECT_EQ(CompareVersions("", "0"), 0);
}

TEST(InstallPlan, MatchesUpgradeRows) {
  const std::string code = "{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E1A01}";
  UpgradeRow older{code, "", "24.1.0", 1, "UP"};
  UpgradeRow newer{code, "24.1.0", "", 2, "DOWN"};
  // Upgrade codes match regardless of letter case.
  EXPECT_TRUE(UpgradeMatches(older, "{6c1f3a52-7d0b-4e36-9a44-2b8f0d6e1a01}", "24.0.9"));
  EXPECT_FALSE(UpgradeMatches(older, code, "24.1.0"));
  EXPECT_TRUE(UpgradeMatches({code, "", "24.1.0", 0x200, ""}, code, "24.1.0"));
  EXPECT_FALSE(UpgradeMatches(older, "{00000000-0000-0000-0000-000000000000}", "1.0"));
  EXPECT_TRUE(UpgradeMatches(newer, code, "24.2.0"));
  // The minimum itself does not match for this row either.
  EXPECT_FALSE(UpgradeMatches(newer, code, "24.1.0"));
}

// Resolves the tables' folders and plans every component.
bool Plan(const PackageTables& tables, const PropertyMap& properties, InstallPlan* plan,
          std::string* error) {
  std::map<std::string, std::filesystem::path> dirs;
  if (!ResolveDirectories(tables.directories, properties, kStandard, &dirs, error)) return false;
  return BuildInstallPlan(tables, properties, dirs, kStandard, {}, true, plan, error);
}

// The rows are listed out of sequence order, so the plan's ordering shows. Main (attributes 0x100,
// key file readme) sits in INSTALLDIR and Bin (attributes 0, key file tool) in BinDir. Row r3 has
// the name "*" and no value.
PackageTables SmallTables() {
  PackageTables tables;
  tables.directories = Tree("Quillmap");
  tables.directories.push_back({"ProgramMenuFolder", "TARGETDIR", "."});
  tables.directories.push_back({"MenuDir", "ProgramMenuFolder", "Quillmap"});
  tables.components = {{"Main", "{A}", "INSTALLDIR", 0x100, "", "readme"},
                       {"Bin", "{B}", "BinDir", 0, "", "tool"}};
  // Sizes 20 and 10 give the expected total_bytes of 30.
  tables.files = {{"tool", "Bin", "TOOL~1.DAT|tool.dat", 20, "", 0, 2},
                  {"readme", "Main", "readme.txt", 10, "", 0, 1}};
  tables.registry = {
      {"r1", 2, "SOFTWARE\\Q", std::string("Dir"), std::string("[INSTALLDIR]"), "Main"},
      {"r2", -1, "SOFTWARE\\Q", std::string("Tool"), std::string("[#tool]"), "Bin"},
      {"r3", 1, "Software\\Q\\Empty", std::string("*"), std::nullopt, "Bin"}};
  return tables;
}

TEST(InstallPlan, BuildsFilesAndRegistryAndRefusesBadRows) {
  PackageTables tables = SmallTables();
  InstallPlan plan;
  std::string error;
  ASSERT_TRUE(Plan(tables, {{"ALLUSERS", "1"}}, &plan, &error)) << error;
  ASSERT_EQ(plan.files.size(), 2u);
  EXPECT_EQ(plan.files[0].key, "readme");  // sequence order
  EXPECT_EQ(plan.files[1].target, "/pf/Brelloc/Quillmap/bin/tool.dat");
  EXPECT_EQ(plan.total_bytes, 30);
  EXPECT_EQ(plan.install_location, "/pf/Brelloc/Quillmap");
  ASSERT_EQ(plan.registry.size(), 3u);
  // Main's 0x100 attribute puts r1 in the 64-bit view, while Bin's 0 puts r2 in the 32-bit one.
  EXPECT_EQ(plan.registry[0].view, RegView::k64);
  // "[INSTALLDIR]" expands to the folder with its trailing slash, and "[#tool]" to the file's
  // planned target.
  EXPECT_EQ(plan.registry[0].data.data, RegStringData("/pf/Brelloc/Quillmap/"));
  EXPECT_EQ(plan.registry[1].root, RegRoot::kLocalMachine);  // -1 with ALLUSERS=1
  EXPECT_EQ(plan.registry[1].view, RegView::k32);
  EXPECT_EQ(plan.registry[1].data.data, RegStringData("/pf/Brelloc/Quillmap/bin/tool.dat"));
  EXPECT_TRUE(plan.registry[2].data.key_only);
  EXPECT_EQ(plan.registry[2].root, RegRoot::kCurrentUser);
  // A per-user install writes the -1 rows to the user's hive.
  ASSERT_TRUE(Plan(tables, {}, &plan, &error)) << error;
  EXPECT_EQ(plan.registry[1].root, RegRoot::kCurrentUser);

  // Alternative components by condition: only the one whose condition holds is planned.
  PackageTables alternatives = tables;
  // The two conditions exclude each other, and both components now put tool.dat into the same
  // folder.
  alternatives.components[0].condition = "VersionNT64";
  alternatives.components[1].condition = "NOT VersionNT64";
  alternatives.components[1].directory = "INSTALLDIR";
  alternatives.files = {{"a", "Main", "tool.dat", 1, "", 0, 1},
                        {"b", "Bin", "tool.dat", 2, "", 0, 2}};
  alternatives.registry = {tables.registry[0], tables.registry[1]};
  ASSERT_TRUE(Plan(alternatives, {{"VersionNT64", "603"}}, &plan, &error)) << error;
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].key, "a");
  ASSERT_EQ(plan.registry.size(), 1u);
  // The component whose condition is false is reported, and its file and registry row are dropped.
  EXPECT_EQ(plan.skipped_components, std::vector<std::string>{"Bin"});
  // A component condition that is not one fails closed.
  alternatives.components[1].condition = "VersionNT64 >=";
  // A malformed condition makes the whole plan fail rather than skipping the component.
  EXPECT_FALSE(Plan(alternatives, {{"VersionNT64", "603"}}, &plan, &error));
  EXPECT_THAT(error, HasSubstr("cannot be evaluated: VersionNT64 >="));
  // Only the selected components install.
  std::map<std::string, std::filesystem::path> dirs;
  ASSERT_TRUE(ResolveDirectories(tables.directories, {}, kStandard, &dirs, &error));
  ASSERT_TRUE(BuildInstallPlan(tables, {}, dirs, kStandard, {"Bin"}, false, &plan, &error));
  ASSERT_EQ(plan.files.size(), 1u);
  EXPECT_EQ(plan.files[0].key, "tool");

  struct Bad {
    std::function<void(PackageTables&)> damage;
    const char* error;
  };
  // Each entry breaks one row: a file name that climbs out, a dangling component or folder
  // reference, a root outside the known ones, bad hex, a shortcut or removal pattern with "..",
  // and an environment name that is only prefix marks.
  const Bad bad[] = {
      {[](PackageTables& t) { t.files[0].file_name = "..|.."; }, "would leave its folder"},
      {[](PackageTables& t) { t.files[0].file_name = "x/../../y"; }, "would leave its folder"},
      {[](PackageTables& t) { t.files[0].component = "Nope"; }, "missing component"},
      {[](PackageTables& t) { t.components[0].directory = "Nope"; }, "missing folder"},
      {[](PackageTables& t) { t.registry[0].root = 7; }, "unknown root"},
      {[](PackageTables& t) { t.registry[0].value = "#xQQ"; }, "bad binary"},
      {[](PackageTables& t) {
         t.shortcuts.push_back({"s", "MenuDir", "../x", "Main", "[#tool]"});
       },
       "would leave its folder"},
      {[](PackageTables& t) {
         t.remove_files.push_back({"rf", "Main", std::string("../*"), "INSTALLDIR", 1});
       },
       "would leave its folder"},
      {[](PackageTables& t) {
         t.environment.push_back({"e", "=-", std::string("x"), "Main"});
       },
       "bad name"},
  };
  for (const auto& b : bad) {
    // Every entry starts from an unbroken copy, so the failure comes from that one row alone.
    PackageTables damaged = tables;
    b.damage(damaged);
    EXPECT_FALSE(Plan(damaged, {}, &plan, &error)) << b.error;
    EXPECT_THAT(error, HasSubstr(b.error));
  }
}

TEST(InstallPlan, DuplicateTargetsFollowTheFileVersioningRules) {
  struct Case {
    const char* first_version;
    const char* second_version;
    const char* winner;
  };
  // The last case gives a first version that is not a version number; the second file wins.
  const Case cases[] = {
      {"", "", "second"},        // unversioned: the later one overwrites
      {"1.0.0.0", "", "first"},  // a versioned file is never replaced by an unversioned one
      {"", "1.0.0.0", "second"},
      {"1.2.0.0", "1.10.0.0", "second"},  // the higher version wins
      {"2.0.0.0", "1.9.9.9", "first"},
      {"1.0.0.0", "1.0.0.0", "first"},  // equal: the file in place stays
      {"companion_key", "1.0", "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first_version) + " / " + c.second_version);
    PackageTables tables = SmallTables();
    tables.files = {{"first", "Main", "gschema.dtd", 10, c.first_version, 0, 1},
                    {"second", "Bin", "gschema.dtd", 12, c.second_version, 0, 2}};
    // Moving Bin into INSTALLDIR makes both file rows share one target.
    tables.components[1].directory = "INSTALLDIR";
    InstallPlan plan;
    std::string error;
    ASSERT_TRUE(Plan(tables, {}, &plan, &error)) << error;
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].key, c.winner);
    // Only the winning file counts towards the total size.
    EXPECT_EQ(plan.total_bytes, plan.files[0].size);
    ASSERT_EQ(plan.shared_targets.size(), 1u);
    // Both components are recorded against the shared target, in table order.
    EXPECT_EQ(plan.shared_targets[0].components, (std::vector<std::string>{"Main", "Bin"}));
  }
}

TEST(InstallPlan, PlansShortcutsFoldersIniEntriesAndEnvironment) {
  PackageTables tables = SmallTables();
  tables.features = {{"Complete", "", 1, 0}};
  // A target naming a feature (Complete) makes the shortcut advertised, so it starts the
  // component's key file; otherwise the target is expanded text.
  tables.shortcuts = {
      {"adv", "MenuDir", "QUILL~1|Quillmap Tool", "Bin", "Complete", "--x \"[INSTALLDIR]a b\"",
       "Runs it", "app.ico", "INSTALLDIR"},
      {"plain", "DesktopFolder", "Docs", "Main", "[INSTALLDIR]docs\\", "", "", "", ""}};
  tables.directories.push_back({"DesktopFolder", "TARGETDIR", "."});
  tables.create_folders = {{"BinDir", "Bin"}};
  // Mode 1 removes on install and mode 2 on removal; the folder may come from a property (DATA)
  // instead of a Directory row.
  tables.remove_files = {{"r1", "Main", std::string("*.tmp"), "INSTALLDIR", 1},
                         {"r2", "Main", std::nullopt, "DATA", 2}};
  // With an empty folder the .ini file lands in WindowsFolder, /win.
  tables.ini_files = {{"i1", "QM|quill.ini", "", "Paths", "Home", "[INSTALLDIR]", 0, "Main"}};
  // '*' marks a system variable and '-' removal on removal; with no prefix the value is set and
  // removed; '+' only creates it; '!' removes it on install without setting.
  tables.environment = {{"e1", "*-PATH", std::string("[~];[INSTALLDIR]bin"), "Bin"},
                        {"e2", "QM_HOME", std::string("[INSTALLDIR]"), "Main"},
                        {"e4", "+=QM_KEEP", std::string("1"), "Main"},
                        {"e3", "!OLD", std::nullopt, "Main"}};
  InstallPlan plan;
  std::string error;
  ASSERT_TRUE(Plan(tables, {{"DATA", "/data/q/"}}, &plan, &error)) << error;
  ASSERT_EQ(plan.shortcuts.size(), 2u);
  // Advertised: it starts the component's key file.
  EXPECT_EQ(plan.shortcuts[0].path, "/menu/Quillmap/Quillmap Tool.desktop");
  // Shortcut files get a .desktop suffix, and backslashes in expanded targets become slashes.
  EXPECT_EQ(plan.shortcuts[0].target, "/pf/Brelloc/Quillmap/bin/tool.dat");
  EXPECT_EQ(plan.shortcuts[0].arguments, "--x \"/pf/Brelloc/Quillmap/a b\"");
  EXPECT_EQ(plan.shortcuts[0].working_directory, "/pf/Brelloc/Quillmap");
  EXPECT_EQ(plan.shortcuts[0].icon, "app.ico");
  EXPECT_EQ(plan.shortcuts[1].path, "/desk/Docs.desktop");
  EXPECT_EQ(plan.shortcuts[1].target, "/pf/Brelloc/Quillmap/docs/");
  ASSERT_EQ(plan.create_folders.size(), 1u);
  EXPECT_EQ(plan.create_folders[0].path, "/pf/Brelloc/Quillmap/bin");
  ASSERT_EQ(plan.removals.size(), 2u);
  EXPECT_EQ(plan.removals[0].pattern, "*.tmp");
  EXPECT_TRUE(plan.removals[0].on_install);
  // The folder from the DATA property is normalised like a resolved folder, without its trailing
  // slash.
  EXPECT_EQ(plan.removals[1].folder, "/data/q");
  EXPECT_TRUE(plan.removals[1].on_removal);
  ASSERT_EQ(plan.ini_entries.size(), 1u);
  EXPECT_EQ(plan.ini_entries[0].path, "/win/quill.ini");
  EXPECT_EQ(plan.ini_entries[0].value, "/pf/Brelloc/Quillmap/");
  ASSERT_EQ(plan.environment.size(), 4u);
  EXPECT_TRUE(plan.environment[0].system);
  EXPECT_TRUE(plan.environment[0].remove_on_removal);
  EXPECT_TRUE(plan.environment[0].set);
  EXPECT_EQ(plan.environment[0].name, "PATH");
  // The "[~]" in the value comes through as a NUL character ahead of the expanded text, 26
  // characters in all.
  EXPECT_EQ(plan.environment[0].value, std::string("\0;/pf/Brelloc/Quillmap/bin", 26));
  EXPECT_TRUE(plan.environment[1].set);  // no prefix: set, and taken away on removal
  EXPECT_TRUE(plan.environment[1].remove_on_removal);
  EXPECT_TRUE(plan.environment[2].create_only);  // '+': only when it is not there
  EXPECT_FALSE(plan.environment[2].remove_on_removal);
  EXPECT_TRUE(plan.environment[3].remove_on_install);
  EXPECT_FALSE(plan.environment[3].set);
}

}  // namespace
}  // namespace launchweave::msi
