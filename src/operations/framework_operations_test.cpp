/*
 * Exercises the full operation table through real dispatch. It checks that each declared name is
 * registered with its invocation kind. It checks that wrong flags, wrong counts and wrong argument
 * types are refused before any body runs, leaving the fake window, shell, reboot hook and install
 * status untouched. It also checks that a type mismatch is logged with its position and types.
 */
#include "operations/framework_operations.h"

#include <string>
#include <vector>

#include "operations/operation_test_fixture.h"

namespace launchweave::operations::testing {
namespace {

using platform::VarType;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_I4;

// One row per operation: its name, the expected invoke_kind (1 is DISPATCH_METHOD, 3 adds
// DISPATCH_PROPERTYGET) and its argument types in script order, which Call reverses before
// dispatch.
struct Declared {
  const char* name;
  uint16_t kind;
  std::vector<VarType> types;  // script order
};

// Every operation of this library with its invocation kind and argument types.
const Declared kDeclared[] = {
    {"closeWindow", 1, {}},
    {"setWindowSize", 1, {VT_I4, VT_I4}},
    {"dragWindow", 1, {}},
    {"hideWindow", 1, {}},
    {"showWindow", 1, {}},
    {"terminateWindow", 1, {}},
    {"getProperty", 3, {VT_BSTR}},
    {"setProperty", 1, {VT_BSTR, VT_BSTR}},
    {"selectFolder", 3, {VT_BSTR}},
    {"startProgram", 1, {VT_BSTR, VT_BSTR}},
    {"openPage", 3, {VT_BSTR}},
    {"runApplication", 3, {VT_BSTR}},
    {"executeCommand", 3, {VT_BSTR}},
    {"messageBox", 1, {VT_BSTR, VT_BSTR}},
    {"confirmMessageBox", 3, {VT_BSTR, VT_BSTR}},
    {"restartSystem", 1, {VT_BSTR, VT_BSTR}},
    {"getDataFromReg", 3, {VT_BSTR, VT_BSTR}},
    {"setDataToReg", 1, {VT_BSTR, VT_BSTR, VT_BSTR, VT_BOOL}},
    {"deleteRegKey", 1, {VT_BSTR, VT_BOOL}},
    {"searchRegKey", 3, {VT_BOOL, VT_BSTR, VT_BSTR, VT_BSTR}},
    {"getBaseRegKey", 1, {}},
    {"startRegApps", 1, {}},
    {"isFileExists", 3, {VT_BSTR}},
    {"createDirectory", 3, {VT_BSTR}},
    {"getDiskAvailableSpace", 3, {VT_BSTR}},
    {"getFileSize", 3, {VT_BSTR}},
    {"getCrc", 3, {VT_BSTR}},
    {"getFileVersion", 3, {VT_BSTR, VT_BSTR}},
    {"renameFile", 3, {VT_BSTR, VT_BSTR}},
    {"getResourceLocation", 1, {}},
    {"getCurrentPath", 1, {}},
    {"getDesktopPath", 1, {}},
    {"getTempPath", 3, {VT_BSTR}},
    {"getEmbeddedDataFromCurrentExe", 3, {VT_I4}},
    {"getOSLang", 1, {}},
    {"getLanguageByID", 3, {VT_I4}},
    {"getParsedInstallLanguage", 3, {VT_BSTR}},
    {"setLang", 1, {VT_I4}},
    {"setChannel", 1, {VT_BSTR}},
    {"setInstallStatus", 1, {VT_I4}},
    {"checkOS", 3, {VT_BSTR, VT_BSTR}},
    {"getOSVersion", 1, {}},
    {"runAfterReboot", 1, {VT_BSTR}},
    {"undoRunAfterReboot", 1, {}},
    {"getResumeMode", 1, {}},
};

// Gives a value of the declared type, so an argument list built from these passes the count and
// type checks; every type other than VT_I4 and VT_BOOL gets a string.
Variant Sample(VarType type) {
  switch (type) {
    case VT_I4:
      return Variant::I4(1);
    case VT_BOOL:
      return Variant::Bool(false);
    default:
      return Variant::Bstr("x");
  }
}

// A value of another type than the declared one.
Variant Mismatch(VarType type) { return type == VT_I4 ? Variant::Bstr("1") : Variant::I4(1); }

using OperationTable = OperationTest;

TEST_F(OperationTable, EveryOperationIsRegisteredWithItsKind) {
  // Equal sizes plus every declared name being found means the table holds exactly these names and
  // no others.
  EXPECT_EQ(methods_->methods().size(), std::size(kDeclared));
  for (const Declared& op : kDeclared) {
    auto entry = methods_->methods().find(op.name);
    ASSERT_NE(entry, methods_->methods().end()) << op.name;
    EXPECT_EQ(entry->second.invoke_kind, op.kind) << op.name;
  }
}

TEST_F(OperationTable, WrongFlagsCountsAndTypesNeverReachTheOperation) {
  for (const Declared& op : kDeclared) {
    SCOPED_TRACE(op.name);
    std::vector<Variant> good;
    for (VarType type : op.types) good.push_back(Sample(type));

    // The flags tried are 2 (property get alone), 4 (property put) and whichever of 1 and 3 is not
    // the declared kind; for getProperty, kind 3, the third value is 1.
    for (uint16_t flags : {uint16_t{2}, uint16_t{4}, uint16_t(op.kind == 1 ? 3 : 1)}) {
      EXPECT_EQ(Call(op.name, good, flags).hr, platform::DISP_E_MEMBERNOTFOUND) << flags;
    }
    // One argument too many here and one too few below; both must stop at the count check before
    // any type is compared.
    std::vector<Variant> extra = good;
    extra.push_back(Variant::Bstr("extra"));
    EXPECT_EQ(Call(op.name, extra).hr, platform::DISP_E_BADPARAMCOUNT);
    if (!good.empty()) {
      std::vector<Variant> fewer(good.begin(), good.end() - 1);
      EXPECT_EQ(Call(op.name, fewer).hr, platform::DISP_E_BADPARAMCOUNT);
    }
    if (std::string(op.name) == "runApplication") continue;  // checks only the count
    // Only one argument at a time is replaced, so each position's type check is exercised on its
    // own.
    for (size_t i = 0; i < op.types.size(); ++i) {
      std::vector<Variant> wrong = good;
      wrong[i] = Mismatch(op.types[i]);
      EXPECT_EQ(Call(op.name, wrong).hr, platform::DISP_E_TYPEMISMATCH) << "argument " << i;
    }
  }
  // None of the refused calls touched the window, the shell or the registry.
  EXPECT_TRUE(window_.events.empty());
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(reboots_, 0);
  // The status must still equal 4 after every refused call, including the refused setInstallStatus
  // calls.
  EXPECT_EQ(shared_.context->GetStatus(), 4);
}

TEST_F(OperationTable, ATypeMismatchIsLoggedWithPositionAndTypes) {
  // getDataFromReg(key, name): the reversed argument 0 is the value name.
  EXPECT_EQ(Call("getDataFromReg", {S("HKLM\\X"), I(5)}).hr, platform::DISP_E_TYPEMISMATCH);
  // 3 and 8 are the VT_I4 and VT_BSTR codes, the two types involved in the mismatch at position 0.
  EXPECT_TRUE(Logged("CheckParamTypes -- DISP_E_TYPEMISMATCH -- 0 3 8"));
  EXPECT_TRUE(Logged("EMGetDataFromReg")) << "the entry line comes before the checks";
}

}  // namespace
}  // namespace launchweave::operations::testing
