/*
 * Exercises SelectFeatures on a small feature tree. It covers default levels, INSTALLLEVEL,
 * conditions that raise or zero a level, and the add and remove lists on first installs and on
 * maintenance. It then checks the component set, unknown names, an unevaluable condition and a
 * package without features.
 */
#include "msi/features.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace launchweave::msi {
namespace {

using Names = std::set<std::string>;

// Main (1) with a child Plugins (1); Docs (3); Extras (1, Level 0 by a condition); Old (0).
FeatureTables Tree() {
  // Each row gives the feature, its parent and its level first.
  FeatureTables t;
  t.features = {{"Main", "", 1, 0},
                {"Plugins", "Main", 1, 0},
                {"Docs", "", 3, 0},
                {"Extras", "", 1, 0},
                {"Old", "", 0, 0}};
  t.feature_components = {{"Main", "c_main"},    {"Plugins", "c_plugin"}, {"Docs", "c_docs"},
                          {"Extras", "c_extra"}, {"Old", "c_old"},        {"Docs", "c_shared"},
                          {"Main", "c_shared"}};
  // NOEXTRAS being set drops Extras to level 0; WANTDOCS equal to "1" brings Docs down to level 1,
  // inside the default install level.
  t.conditions = {{"Extras", 0, "NOEXTRAS"}, {"Docs", 1, "WANTDOCS = \"1\""}};
  return t;
}

TEST(Features, SelectsByLevelListsConditionsAndTree) {
  struct Case {
    const char* name;
    PropertyMap properties;
    std::optional<Names> before;
    Names installed;
  };
  // By default Docs (level 3) is above the install level of 1 and Old is Level 0, which leaves
  // Main, Plugins and Extras; any list on a first install yields only what it names plus parents.
  const Case cases[] = {
      {"levels", {}, std::nullopt, {"Main", "Plugins", "Extras"}},
      {"install level",
       {{"INSTALLLEVEL", "3"}},
       std::nullopt,
       {"Main", "Plugins", "Docs", "Extras"}},
      {"condition raises",
       {{"WANTDOCS", "1"}},
       std::nullopt,
       {"Main", "Plugins", "Docs", "Extras"}},
      {"condition disables", {{"NOEXTRAS", "1"}}, std::nullopt, {"Main", "Plugins"}},
      {"ADDLOCAL list", {{"ADDLOCAL", "Docs"}}, std::nullopt, {"Docs"}},
      {"ADDLOCAL child brings parent",
       {{"ADDLOCAL", "Plugins"}},
       std::nullopt,
       {"Main", "Plugins"}},
      {"ADDLOCAL=ALL leaves Level 0",
       {{"ADDLOCAL", "ALL"}},
       std::nullopt,
       {"Main", "Plugins", "Docs", "Extras"}},
      {"ADDLOCAL cannot add Level 0", {{"ADDLOCAL", "Old,Docs"}}, std::nullopt, {"Docs"}},
      {"ALL minus REMOVE",
       {{"ADDLOCAL", "ALL"}, {"REMOVE", "Docs, Main"}},
       std::nullopt,
       {"Extras"}},  // removing a parent takes its children
      {"maintenance keeps", {}, Names{"Main", "Docs"}, {"Main", "Docs"}},
      {"maintenance adds", {{"ADDLOCAL", "Extras"}}, Names{"Main"}, {"Main", "Extras"}},
      {"maintenance removes", {{"REMOVE", "Plugins"}}, Names{"Main", "Plugins"}, {"Main"}},
      {"REMOVE=ALL", {{"REMOVE", "ALL"}}, Names{"Main", "Plugins"}, {}},
  };
  for (const auto& c : cases) {
    FeatureSelection selection;
    std::string error;
    // ASSERT stops the test at the first case whose selection fails, naming that case.
    ASSERT_TRUE(SelectFeatures(Tree(), c.properties, c.before, &selection, &error)) << c.name;
    EXPECT_EQ(selection.installed, c.installed) << c.name;
  }
}

TEST(Features, ComponentsFollowTheirFeaturesAndBadInputIsReported) {
  FeatureSelection selection;
  std::string error;
  ASSERT_TRUE(
      SelectFeatures(Tree(), {{"ADDLOCAL", "Docs,Nope"}}, std::nullopt, &selection, &error));
  // c_shared arrives through Docs alone, although Main, which also lists it, is not installed.
  EXPECT_EQ(selection.components, (Names{"c_docs", "c_shared"}));
  // An unknown name is reported in unknown without failing the call.
  EXPECT_EQ(selection.unknown, std::vector<std::string>{"Nope"});

  FeatureTables bad = Tree();
  // "WANTDOCS =" has no right-hand side, so the condition cannot be evaluated; the call fails and
  // the message quotes the condition.
  bad.conditions.push_back({"Docs", 1, "WANTDOCS ="});
  EXPECT_FALSE(SelectFeatures(bad, {}, std::nullopt, &selection, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("WANTDOCS ="));

  // Empty tables mean the package has no Feature table, so every component installs.
  ASSERT_TRUE(SelectFeatures({}, {}, std::nullopt, &selection, &error));
  EXPECT_TRUE(selection.all_components);
}

}  // namespace
}  // namespace launchweave::msi
