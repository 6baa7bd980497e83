// What the package engine's suites share: a fake machine per test (a fresh LAUNCHWEAVE_ROOT),
// the fixtures wixl built, lw-msiexec and lw-publish runs, and packages changed with SQL for the
// tables wixl cannot write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "msi/platform_names.h"
#include "platform/registry_hive.h"

namespace launchweave::msi::testing {

namespace fs = std::filesystem;

inline const fs::path kFixtures = LW_MSI_FIXTURES;
inline const fs::path kSources = LW_FIXTURE_FILES;
inline constexpr const char* kUninstall =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& content);

// Runs a program to its end: its exit status (128 + signal when killed).
int RunProgram(const std::string& program, const std::vector<std::string>& argv);
// Runs lw-msiexec with a Windows-style argument text; the Windows Installer code it ended with.
uint32_t RunMsiexec(const std::string& arguments);

// Copies package to out and runs each SQL statement on the copy (for rows wixl cannot write:
// custom action types it does not know, Condition, IniFile, Environment, RemoveFile, ...).
void EditPackage(const fs::path& package, const fs::path& out, const std::vector<std::string>& sql);

// Stores a transform file in the package under name, as packages carry their language
// transforms (TRANSFORMS=:name).
void AddStorage(const fs::path& package, const std::string& name, const fs::path& file);

// Every file and folder under root, relative and sorted ("" for a missing root).
std::vector<std::string> Tree(const fs::path& root);

class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path ProgramFiles() const { return root_ / "Program Files"; }
  fs::path Log() const { return root_ / "install.log"; }
  fs::path Work() const { return root_ / "work"; }

  std::shared_ptr<RegistryHive> Hive();
  std::optional<RegValue> Value(RegRoot root, RegView view, const std::string& key,
                                const std::string& name);
  std::optional<std::string> Text(RegRoot root, RegView view, const std::string& key,
                                  const std::string& name);
  bool KeyExists(RegRoot root, RegView view, const std::string& key);
  // Entries under <root>/Installer other than the lock, the records and cached packages.
  std::vector<std::string> InstallerLeftovers();
  // Whether a product is registered: its record and its Uninstall entry (64-bit view, HKLM).
  bool Registered(const std::string& product_code);

  fs::path root_;
};

}  // namespace launchweave::msi::testing
