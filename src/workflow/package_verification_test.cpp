/*
 * Tests the package search through the page-facing calls. Each run goes through
 * verifyFileInSpecialDirectory and waits on a callback for the single result, then checks the
 * PackagePath property and the log lines. Expected bases depend on the order in which the file
 * system enumerates entries, so EnumerationOrder reads that order instead of assuming one. The
 * cases cover exact and case-differing matches, missing and unreadable folders, a symbolic link
 * cycle, a cancelled large search, and the calling rules for argument count, types and dispatch
 * flags.
 */
#include "workflow/package_verification.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include "workflow/maintenance_test_fixture.h"

namespace launchweave::workflow::testing {
namespace {

class PackageVerificationTest : public MaintenanceTest {
 protected:
  // Any content will do; only the file's name and place matter to the search.
  void Touch(const std::string& path) { WriteExecutable(path, "package"); }

  // The names of folder's entries in the order the file system enumerates them.
  static std::vector<std::string> EnumerationOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  int32_t Verify(const std::string& folder, const std::string& relative_path) {
    auto callback = std::make_shared<ValueCallback>();
    // Verify returns only after the worker has called back. Checking that exactly one value
    // arrived catches a second callback.
    EXPECT_EQ(Call("verifyFileInSpecialDirectory", {S(folder), S(relative_path), F(callback)}),
              platform::S_OK);
    const int32_t result = callback->Wait();
    EXPECT_EQ(callback->values().size(), 1u);
    return result;
  }
};

TEST_F(PackageVerificationTest, FindsBaseFolderOrAnswersFailure) {
  const std::string media = scratch_ / "media";
  Touch(media + "/disc/Quillmap/x64/setup.msi");
  // Has the right name but lacks the Quillmap/x64 part, so it must not match the first case even
  // when it is enumerated first.
  Touch(media + "/other/setup.msi");              // right name, wrong folders
  // Setup.MSI differs from setup.msi, so it never matches and the x86 case answers 4.
  Touch(media + "/disc/Quillmap/x86/Setup.MSI");  // differs only in case from the asked path
  ::mkdir((scratch_ / "locked").c_str(), 0);

  struct Case {
    std::string folder;
    std::string relative_path;
    int32_t result;
    // The expected PackagePath afterwards; empty for every case that does not answer 0.
    std::string package_path;
  } cases[] = {
      {media, "Quillmap/x64/setup.msi", 0, media + "/disc/"},
      {media + "/", "Quillmap/x64/setup.msi", 0, media + "/disc/"},
      {media, "setup.msi", 0, ""},  // filled below: the first file named setup.msi
      {media, "Quillmap/x86/setup.msi", 4, ""},
      {media, "quillmap/x64/setup.msi", 4, ""},
      {media, "Other/setup.msi", 4, ""},
      {scratch_ / "missing", "Quillmap/x64/setup.msi", 4, ""},
      {scratch_ / "locked", "Quillmap/x64/setup.msi", 4, ""},
      {media, "", 4, ""},
  };
  // A bare name matches any file of that name: the first one enumerated decides.
  for (const std::string& top : EnumerationOrder(media)) {
    // Whichever of the two top folders comes first decides the bare-name case. Inside disc only
    // x64/setup.msi matches, because x86 holds Setup.MSI.
    if (top == "disc" || top == "other") {
      // The base is the full path minus the first "setup.msi": media/disc/Quillmap/x64/ or
      // media/other/.
      cases[2].package_path = media + "/" + top + (top == "disc" ? "/Quillmap/x64/" : "/");
      break;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " | " + c.relative_path);
    // Primed with "stale" so that an expected empty path proves the property was overwritten.
    properties().SetProperty("PackagePath", "stale");
    EXPECT_EQ(Verify(c.folder, c.relative_path), c.result);
    EXPECT_EQ(properties().GetProperty("PackagePath"), c.package_path);
  }
  EXPECT_TRUE(Logged("EMVerifyFileInSpecialDirectory"));
  // These are the first case's log lines: the parameters as given, then found 1 and allowed 1 with
  // the base that was stored.
  EXPECT_TRUE(Logged("VerifyThreadFunc parameters: " + media + " - Quillmap/x64/setup.msi"));
  EXPECT_TRUE(Logged("VerifyThreadFunc 1 - 1 ; common directory: " + media + "/disc/"));
  ::chmod((scratch_ / "locked").c_str(), 0700);
}

TEST_F(PackageVerificationTest, FirstHitInEnumerationOrderDecides) {
  const std::string media = scratch_ / "media";
  for (const char* copy : {"first", "second", "third"}) {
    Touch(media + "/" + copy + "/Quillmap/x64/setup.msi");
  }
  EXPECT_EQ(Verify(media, "Quillmap/x64/setup.msi"), 0);
  // With three identical trees, only the enumeration order decides which copy's folder becomes the
  // base.
  EXPECT_EQ(properties().GetProperty("PackagePath"),
            media + "/" + EnumerationOrder(media).front() + "/");
}

TEST_F(PackageVerificationTest, SymbolicLinkCycleEnds) {
  const std::string media = scratch_ / "media";
  Touch(media + "/a/readme.txt");
  // The link points back at media. IsFolderEntry does not count it as a folder, so the search ends
  // with 4 instead of recursing forever.
  std::filesystem::create_directory_symlink(media, media + "/a/loop");
  EXPECT_EQ(Verify(media, "Quillmap/setup.msi"), 4);
}

TEST_F(PackageVerificationTest, CancelEndsLargeSearchWithEmptyPath) {
  const std::string media = scratch_ / "media";
  // 100 folders of 200 files each give the cancel below time to arrive while the worker is still
  // busy.
  for (int folder = 0; folder < 100; ++folder) {
    const std::string path = media + "/f" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int file = 0; file < 200; ++file) {
      launchweave::testing::WriteFile(path + "/" + std::to_string(file) + ".cab", "");
    }
  }
  auto callback = std::make_shared<ValueCallback>();
  properties().SetProperty("PackagePath", "stale");
  // No file matches, so without the cancel the search would walk every entry.
  ASSERT_EQ(
      Call("verifyFileInSpecialDirectory", {S(media), S("Quillmap/x64/setup.msi"), F(callback)}),
      platform::S_OK);
  ASSERT_EQ(Call("cancelVerifyThread", {}), platform::S_OK);
  // The single callback carries 9, and the stale PackagePath is replaced by an empty base.
  EXPECT_EQ(callback->Wait(), 9);
  EXPECT_EQ(callback->values().size(), 1u);
  EXPECT_EQ(properties().GetProperty("PackagePath"), "");
  EXPECT_TRUE(Logged("EMCancelVerifyThread Finish"));
  // Found 0 and allowed 0: the cancelled search found nothing.
  EXPECT_TRUE(Logged("VerifyThreadFunc 0 - 0 ; common directory: "));
  // The next search sets the flag again.
  EXPECT_EQ(Verify(media, "f3/7.cab"), 0);
  // "f3/7.cab" occurs in media/f3/7.cab, so removing it leaves media/ as the base.
  EXPECT_EQ(properties().GetProperty("PackagePath"), media + "/");
}

// Each bad call is refused before any search starts, so the callback must never run.
TEST_F(PackageVerificationTest, CallingRules) {
  auto callback = std::make_shared<ValueCallback>();
  // A property-get flag on a method is answered as member not found.
  EXPECT_EQ(Call("verifyFileInSpecialDirectory", {S("/"), S("x"), F(callback)}, nullptr,
                 platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET),
            platform::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call("verifyFileInSpecialDirectory", {S("/"), S("x")}), platform::DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call("verifyFileInSpecialDirectory", {S("/"), I(1), F(callback)}),
            platform::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Call("cancelVerifyThread", {I(1)}), platform::DISP_E_BADPARAMCOUNT);
  EXPECT_TRUE(callback->values().empty());
}

}  // namespace
}  // namespace launchweave::workflow::testing
