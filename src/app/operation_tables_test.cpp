/*
 * Checks, on a headless framework, that the registered tables together give exactly the page's
 * list of operation names, with none registered twice. It also checks that every handler refuses a
 * wrong invoke kind or a wrong argument count without writing a result or changing any property.
 */
#include "app/operation_tables.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/framework_lifecycle.h"
#include "htmlui/operation_context.h"
#include "support/process_runner.h"

namespace launchweave {
namespace {

using namespace platform;

// The framework's operations the page may call, as the pages and their configuration name them.
const char* const kFrameworkNames[] = {
    "download",
    "stopDownload",
    "install",
    "closeWindow",
    "dragWindow",
    "hideWindow",
    "showWindow",
    "terminateWindow",
    "selectFolder",
    "startProgram",
    "messageBox",
    "restartSystem",
    "deleteRegKey",
    "runAfterReboot",
    "undoRunAfterReboot",
    "setWindowSize",
    "setProperty",
    "setLang",
    "setInstallStatus",
    "setChannel",
    "setDataToReg",
    "isFileExists",
    "isSkipSelfUpdate",
    "isNeedSelfUpdate",
    "isSilentLaunchStub",
    "selfUpdate",
    "createDirectory",
    "initDownloadSize",
    "trackUserActivity",
    "openPage",
    "runApplication",
    "executeCommand",
    "updateInstallerList",
    "getProperty",
    "getDiskAvailableSpace",
    "getOSLang",
    "getLanguageByID",
    "getParsedInstallLanguage",
    "getFileVersion",
    "getDataFromReg",
    "getCrc",
    "getOSVersion",
    "getResumeMode",
    "getResourceLocation",
    "getCurrentPath",
    "getDesktopPath",
    "getTempPath",
    "getBaseRegKey",
    "getFileSize",
    "getLastInstallError",
    "checkOS",
    "getMachineId",
    "setUninstallRegistryFromStub",
    "isUninstallModeLaunch",
    "confirmMessageBox",
    "removeProgram",
    "repairProgram",
    "verifyFileInSpecialDirectory",
    "cancelVerifyThread",
    "isInEmbargoedCountry",
    "isInternetConnected",
    "getEmbeddedDataFromCurrentExe",
    "renameFile",
    // Registry operations the pages use beyond those.
    "searchRegKey",
    "startRegApps",
};

// Each test points LAUNCHWEAVE_ROOT and TMPDIR into a scratch folder before the framework is made,
// so the files it writes stay there.
class OperationTables : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LAUNCHWEAVE_ROOT", (scratch_ / "root").c_str(), 1);
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
    // TMPDIR must name an existing folder before the framework starts.
    std::filesystem::create_directories(scratch_ / "tmp");
    framework_ = CreateHeadlessFramework();
    methods_ = std::make_unique<htmlui::ExternalMethods>(framework_->operations);
  }
  void TearDown() override {
    // The methods object was built from the framework's operations, so it is released before the
    // framework is destroyed.
    methods_.reset();
    if (framework_) DestroyFramework(std::move(framework_));
    unsetenv("LAUNCHWEAVE_ROOT");
    unsetenv("TMPDIR");
  }

  launchweave::testing::ScratchFolder scratch_;
  std::unique_ptr<Framework> framework_;
  std::unique_ptr<htmlui::ExternalMethods> methods_;
};

TEST_F(OperationTables, EveryFolderRegistersOnceAndTogetherTheyAreThePagesTable) {
  ASSERT_TRUE(RegisterOperationTables(*methods_)) << "no name is declared twice";
  std::set<std::string> registered;
  // Collecting the names into a set makes the comparison independent of the order methods()
  // returns them in.
  for (const auto& [name, entry] : methods_->methods()) registered.insert(name);
  EXPECT_EQ(registered,
            std::set<std::string>(std::begin(kFrameworkNames), std::end(kFrameworkNames)));
  // A second registration of the same tables adds nothing and is refused.
  EXPECT_FALSE(RegisterOperationTables(*methods_));
  // The refused second registration leaves the count equal to the list's size, so no duplicate
  // entry slipped in.
  EXPECT_EQ(methods_->methods().size(), std::size(kFrameworkNames));
}

// Every operation of the whole table refuses other flags and a wrong argument count before its
// body runs: the window, the shell and the properties stay untouched.
TEST_F(OperationTables, NoOperationRunsWithWrongFlagsOrCount) {
  ASSERT_TRUE(RegisterOperationTables(*methods_));
  const PropertyMap before = framework_->context->properties().Snapshot();
  DispParams many;
  // The test expects every operation to reject twelve positional arguments as a bad count.
  many.args.assign(12, Variant::Bstr("x"));
  for (const auto& [name, entry] : methods_->methods()) {
    SCOPED_TRACE(name);
    // A method entry is called as a get, and any other entry is called as a method, so the kind
    // never matches the entry's own.
    const uint16_t other =
        entry.invoke_kind == htmlui::kMethod ? htmlui::kMethodGet : htmlui::kMethod;
    Variant result;
    EXPECT_EQ(entry.handler(other, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(entry.handler(entry.invoke_kind, many, &result), DISP_E_BADPARAMCOUNT);
    DispParams named;
    // A single named DISPID_PROPERTYPUT with no positional arguments must also be refused as a bad
    // count.
    named.named_args = {DISPID_PROPERTYPUT};
    EXPECT_EQ(entry.handler(entry.invoke_kind, named, &result), DISP_E_BADPARAMCOUNT);
    // After all three refusals the result must still be empty.
    EXPECT_EQ(result.vt, VT_EMPTY);
  }
  // An unchanged snapshot shows that no operation's body ran far enough to set a property.
  EXPECT_EQ(framework_->context->properties().Snapshot(), before);
}

}  // namespace
}  // namespace launchweave
