/*
 * Tests the path from names to operations and expandos. ExternalMethods holds the registered
 * operations, and HtmlExternal::SetMethods freezes it and copies a snapshot. GetDispID,
 * GetIDsOfNames, Invoke, InvokeEx and the delete calls are then driven against that snapshot.
 * Recorder handlers show which calls got past the flag, count and type checks. Further tests cover
 * CheckParamTypes' log lines, registration refusals, a throwing handler, and the OperationContext
 * counters fed by the zip reporter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "htmlui/external_methods.h"
#include "htmlui/html_external.h"
#include "htmlui/test_context.h"
#include "platform/com/script_function.h"
#include "platform/fake_machine.h"
#include "support/logger.h"

namespace launchweave::htmlui {
namespace {

using namespace platform;

// The framework's operation names in registration order.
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
};

// Declares operations whose handler records the name, the declared kind (the flags the call
// passed the checks with) and the argument count of every call that reaches it.
struct Recorder {
  // One entry per call that passed the checks, formatted as name/kind/argument count, for example
  // verifyFileInSpecialDirectory/3/2.
  std::vector<std::string> calls;
  // The handler captures this, so the Recorder must still exist whenever one of its handlers is
  // called. Each handler answers with its own operation name as a BSTR, which lets a test see
  // which entry an id reached.
  OperationDecl Decl(const std::string& name, uint16_t kind = kMethod,
                     std::vector<VarType> script_types = {}) {
    return {
        name, kind, std::move(script_types), nullptr,
        [this, name, kind](OperationContext&, const ScriptArgs& args, Variant* result) {
          calls.push_back(name + "/" + std::to_string(kind) + "/" + std::to_string(args.size()));
          *result = Variant::Bstr(name);
          return S_OK;
        }};
  }
};

// A fake machine and a real context on it, for tables made in a test.
struct Shared {
  // machine is the first member, so it is built before shared and before this Make() call.
  Shared() { shared.Make(); }
  platform::FakeMachine machine;
  TestContext shared;
};

// Keeps every DispParams it is invoked with, so a test can count the calls and read their
// arguments.
class FakeFunction : public ScriptFunction {
 public:
  HRESULT Invoke(const DispParams& params) override {
    received.push_back(params);
    return S_OK;
  }
  std::vector<DispParams> received;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // All 63 names are distinct and the table is not yet frozen, so every registration must
    // succeed.
    for (const char* name : kFrameworkNames) {
      // The one call made through the table below passes a text and a number.
      ASSERT_TRUE(std::string(name) == "verifyFileInSpecialDirectory"
                      ? methods.Register(recorder.Decl(name, kMethodGet, {VT_BSTR, VT_I4}))
                      : methods.Register(recorder.Decl(name)));
    }
    // SetMethods freezes methods and copies its entries, so nothing registered after this line
    // reaches the external object.
    external.SetMethods(&methods);
  }
  // A failed lookup fails the test through EXPECT_EQ, and the function still returns whatever
  // GetDispID stored in id.
  int32_t IdOf(const std::string& name, uint32_t flags = 0) {
    int32_t id = 0;
    EXPECT_EQ(external.GetDispID(name, flags, &id), S_OK) << name;
    return id;
  }
  Shared shared;
  Recorder recorder;
  ExternalMethods methods{shared.shared.operations};
  HtmlExternal external;
};

TEST_F(Dispatch, IdsFollowTheUtf16OrderOfTheNamesNotTheRegistrationOrder) {
  // Ids start at 1 and follow the sorted names. cancelVerifyThread is first because its 'a' comes
  // before the 'h' of checkOS. verifyFileInSpecialDirectory, the only name starting with v, is
  // last at 63.
  ASSERT_EQ(external.DispatchTableSize(), 63u);
  EXPECT_EQ(IdOf("cancelVerifyThread"), 1);
  EXPECT_EQ(IdOf("verifyFileInSpecialDirectory"), 63);
  EXPECT_EQ(IdOf("checkOS"), 2);
  // cancelVerifyThread, checkOS, closeWindow, confirmMessageBox, createDirectory, deleteRegKey
  EXPECT_EQ(IdOf("download"), 7);
  // getOSLang sorts before getOSVersion because 'L' (0x4C) is below 'V' (0x56).
  EXPECT_LT(IdOf("getOSLang"), IdOf("getOSVersion"));
}

TEST(DispatchOrder, AnUpperCaseFirstLetterSortsBeforeEveryLowerCaseName) {
  Shared shared;
  ExternalMethods methods(shared.shared.operations);
  Recorder recorder;
  // Zulu is registered third, but its 'Z' (0x5A) is below every lower-case letter (0x61 and up),
  // so it gets id 1.
  for (const char* name : {"zeta", "alpha", "Zulu", "beta"}) {
    ASSERT_TRUE(methods.Register(recorder.Decl(name)));
  }
  HtmlExternal external;
  external.SetMethods(&methods);
  std::vector<int32_t> ids;
  ASSERT_EQ(external.GetIDsOfNames({"Zulu", "alpha", "beta", "zeta"}, &ids), S_OK);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(Dispatch, NameLookupCaseRules) {
  const int32_t set_property = IdOf("setProperty");
  struct Case {
    const char* name;
    uint32_t flags;
    HRESULT hr;
    int32_t id;
  } cases[] = {
      {"setProperty", 0, S_OK, set_property},
      {"setProperty", fdexNameCaseSensitive, S_OK, set_property},
      {"SETPROPERTY", fdexNameCaseInsensitive, S_OK, set_property},
      {"SETPROPERTY", 0, DISP_E_UNKNOWNNAME, -1},
      {"noSuchName", 0, DISP_E_UNKNOWNNAME, -1},
      {"", 0, DISP_E_UNKNOWNNAME, -1},
  };
  for (const Case& c : cases) {
    // id starts at 7 so each case proves that GetDispID wrote it, with -1 on every failure.
    int32_t id = 7;
    EXPECT_EQ(external.GetDispID(c.name, c.flags, &id), c.hr) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
  std::vector<int32_t> ids;
  // GetIDsOfNames is case-sensitive, so SetProperty fails on its capital S. The call still fills
  // in the id it found and -1 for the other name, and it reports failure for the whole call.
  EXPECT_EQ(external.GetIDsOfNames({"getProperty", "SetProperty"}, &ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<int32_t>{IdOf("getProperty"), -1}));
  EXPECT_EQ(external.expando_count(), 0u) << "no lookup without fdexNameEnsure adds an expando";
}

TEST_F(Dispatch, InvokeChecksTheInterfaceAndTheIdRange) {
  Variant result;
  const DispParams none;
  // Ids 0, 64 (one past the 63 entries) and -5 lie outside 1..63, so they are refused before any
  // handler runs.
  EXPECT_EQ(external.Invoke(0, true, DISPATCH_METHOD, none, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(external.Invoke(64, true, DISPATCH_METHOD, none, &result), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(external.Invoke(-5, true, DISPATCH_METHOD, none, &result), DISP_E_MEMBERNOTFOUND);
  // A valid id is still refused when the second argument is false. The empty recorder shows that
  // none of these calls reached a handler.
  EXPECT_EQ(external.Invoke(1, false, DISPATCH_METHOD, none, &result), DISP_E_UNKNOWNINTERFACE);
  EXPECT_TRUE(recorder.calls.empty());

  DispParams two;
  two.args = {Variant::I4(1), Variant::Bstr("x")};
  // Flags 3 equal the kMethodGet this entry was declared with. The arguments arrive last parameter
  // first, I4 then BSTR, which matches the declared {VT_BSTR, VT_I4} once Register has reversed
  // it.
  EXPECT_EQ(external.InvokeEx(63, 3, two, &result), S_OK);
  EXPECT_EQ(result, Variant::Bstr("verifyFileInSpecialDirectory"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"verifyFileInSpecialDirectory/3/2"}));
}

TEST_F(Dispatch, ExpandosAreCreatedReadWrittenDeletedAndRevived) {
  int32_t id = 0;
  // fdexNameEnsure creates an expando for an unknown name, and the ids run from 0x80000000 upward
  // in creation order.
  ASSERT_EQ(external.GetDispID("myValue", fdexNameEnsure, &id), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(id), 0x80000000U);
  ASSERT_EQ(external.GetDispID("second", fdexNameEnsure, &id), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(id), 0x80000001U);

  DispParams put;
  put.args = {Variant::Bstr("hello")};
  // A property put must carry DISPID_PROPERTYPUT as its named argument; the next test shows the
  // refusals without it.
  put.named_args = {DISPID_PROPERTYPUT};
  const int32_t my_value = IdOf("myValue");
  ASSERT_EQ(external.InvokeEx(my_value, DISPATCH_PROPERTYPUT, put, nullptr), S_OK);
  Variant got;
  ASSERT_EQ(external.InvokeEx(my_value, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  EXPECT_EQ(got, Variant::Bstr("hello"));

  // Found case-insensitively only when asked; never with fdexNameNoDynamicProperties.
  EXPECT_EQ(IdOf("MYVALUE", fdexNameCaseInsensitive), my_value);
  EXPECT_EQ(external.GetDispID("MYVALUE", 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(external.GetDispID("myValue", fdexNameNoDynamicProperties, &id), DISP_E_UNKNOWNNAME);

  // After deletion, lookups of the name answer DISP_E_UNKNOWNNAME and set the id to -1.
  EXPECT_EQ(external.DeleteMemberByName("myValue", 0), S_OK);
  EXPECT_EQ(external.GetDispID("myValue", 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, -1);
  // Reviving keeps the slot and starts from an empty value.
  EXPECT_EQ(IdOf("myValue", fdexNameEnsure), my_value);
  ASSERT_EQ(external.InvokeEx(my_value, DISPATCH_PROPERTYGET, {}, &got), S_OK);
  EXPECT_EQ(got.vt, VT_EMPTY);
  // Both slots are still counted: deletion hides the name but does not remove the slot.
  EXPECT_EQ(external.expando_count(), 2u);

  // Operations cannot be deleted.
  EXPECT_EQ(external.DeleteMemberByName("download", 0), S_FALSE);
  EXPECT_EQ(external.DeleteMemberByDispID(0x7000), S_OK);
}

TEST_F(Dispatch, ExpandoInvokeExFlagsAreExaminedInTheirOrder) {
  auto function = std::make_shared<FakeFunction>();
  const int32_t fn_id = IdOf("fn", fdexNameEnsure);
  const int32_t text_id = IdOf("text", fdexNameEnsure);
  // The function object becomes the value of expando fn. The text value is stored through
  // DISPATCH_PROPERTYPUTREF, which is accepted for a plain BSTR too.
  DispParams put_fn{{Variant::Dispatch(function)}, {DISPID_PROPERTYPUT}};
  ASSERT_EQ(external.InvokeEx(fn_id, DISPATCH_PROPERTYPUT, put_fn, nullptr), S_OK);
  DispParams put_text{{Variant::Bstr("t")}, {DISPID_PROPERTYPUT}};
  ASSERT_EQ(external.InvokeEx(text_id, DISPATCH_PROPERTYPUTREF, put_text, nullptr), S_OK);

  const DispParams none;
  const DispParams one_arg{{Variant::I4(5)}, {}};
  // two_args carries the right named argument, so it is refused for its count alone.
  const DispParams two_args{{Variant::I4(5), Variant::I4(6)}, {DISPID_PROPERTYPUT}};
  const DispParams unnamed_put{{Variant::I4(5)}, {}};
  const DispParams wrong_named{{Variant::I4(5)}, {7}};
  const int32_t unknown_expando = kExpandoIdBit | 9;
  // calls_after is cumulative: only the method call on fn adds one, so every later case expects 1.
  struct Case {
    const char* what;
    int32_t id;
    uint16_t flags;
    const DispParams* params;
    HRESULT hr;
    int calls_after;  // calls the function has received afterwards
  } cases[] = {
      {"method+get reads the value instead of calling", fn_id, 3, &none, S_OK, 0},
      {"get with an argument", text_id, DISPATCH_PROPERTYGET, &one_arg, DISP_E_BADPARAMCOUNT, 0},
      {"put with two arguments", text_id, DISPATCH_PROPERTYPUT, &two_args, DISP_E_BADPARAMCOUNT, 0},
      {"put without the named argument", text_id, DISPATCH_PROPERTYPUT, &unnamed_put,
       DISP_E_PARAMNOTFOUND, 0},
      {"put with another named argument", text_id, DISPATCH_PROPERTYPUT, &wrong_named,
       DISP_E_PARAMNOTFOUND, 0},
      {"method on a text value does nothing", text_id, DISPATCH_METHOD, &one_arg, S_OK, 0},
      {"method on a function calls it", fn_id, DISPATCH_METHOD, &one_arg, S_OK, 1},
      {"no known flag", fn_id, 0x10, &none, E_NOTIMPL, 1},
      {"expando id past the count", unknown_expando, DISPATCH_PROPERTYGET, &none,
       DISP_E_UNKNOWNNAME, 1},
  };
  // The cases share state and run in order, so a case that wrongly called the function or changed
  // a value shows up in the checks of later cases.
  for (const Case& c : cases) {
    Variant result;
    EXPECT_EQ(external.InvokeEx(c.id, c.flags, *c.params, &result), c.hr) << c.what;
    EXPECT_EQ(static_cast<int>(function->received.size()), c.calls_after) << c.what;
  }
  Variant result;
  // With DISPATCH_METHOD | DISPATCH_PROPERTYGET the get is taken, so the stored function comes
  // back as a VT_DISPATCH value and is not called again.
  ASSERT_EQ(external.InvokeEx(fn_id, 3, none, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.dispatch, function);
  EXPECT_EQ(function->received.at(0).args.at(0), Variant::I4(5));
  Variant text;
  ASSERT_EQ(external.InvokeEx(text_id, DISPATCH_PROPERTYGET, none, &text), S_OK);
  EXPECT_EQ(text, Variant::Bstr("t")) << "failed puts leave the value alone";
}

// Reads a whole file into a string. The tests read the log before and after an action to isolate
// the lines that action added.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CheckParamTypes, ComparesCountThenEachTypeAndLogsTheFirstDifference) {
  Shared shared;
  Logger& logger = *shared.shared.logger;
  ASSERT_TRUE(logger.is_open());
  ExternalMethods methods(shared.shared.operations);
  // In the expected lines the numbers are the index, the actual type and the expected type. For
  // example, "1 3 8" means entry 1 holds VT_I4 (3) where VT_BSTR (8) was expected.
  struct Case {
    std::vector<Variant> args;
    std::vector<VarType> expected;
    HRESULT hr;
    const char* log_line;  // expected DEBUG text, or nullptr
  } cases[] = {
      {{Variant::Bstr("a"), Variant::I4(1)}, {VT_BSTR, VT_I4}, S_OK, nullptr},
      {{}, {}, S_OK, nullptr},
      {{Variant::Bstr("a")},
       {VT_BSTR, VT_I4},
       DISP_E_BADPARAMCOUNT,
       "CheckParamTypes -- DISP_E_BADPARAMCOUNT"},
      {{Variant::Bstr("a"), Variant::I4(1)},
       {VT_BSTR, VT_BSTR},
       DISP_E_TYPEMISMATCH,
       "CheckParamTypes -- DISP_E_TYPEMISMATCH -- 1 3 8"},
      // A boolean is not an integer and an integer is not a boolean: no conversion.
      {{Variant::Bool(true)},
       {VT_I4},
       DISP_E_TYPEMISMATCH,
       "CheckParamTypes -- DISP_E_TYPEMISMATCH -- 0 11 3"},
      {{Variant::R8(1.5), Variant::Bstr("x")},
       {VT_I4, VT_I4},
       DISP_E_TYPEMISMATCH,
       "CheckParamTypes -- DISP_E_TYPEMISMATCH -- 0 5 3"},
  };
  for (const Case& c : cases) {
    DispParams params{c.args, {}};
    // Only the log text this case writes is compared; everything before it is cut off by its
    // length.
    const size_t before = ReadFile(logger.path()).size();
    // CheckParamTypes compares the DispParams entries in their stored order with the list, without
    // reversing either one.
    EXPECT_EQ(methods.CheckParamTypes(params, c.expected.data(), c.expected.size()), c.hr);
    const std::string logged = ReadFile(logger.path()).substr(before);
    // A passing case must log nothing at all.
    if (c.log_line == nullptr) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(std::string("DEBUG] ") + c.log_line + "\n"), std::string::npos)
          << logged;
    }
  }
}

TEST(Registration, TheCallingRulesComeInOrderFlagsCountTypes) {
  Shared shared;
  ExternalMethods methods(shared.shared.operations);
  Recorder recorder;
  // kMethodGet is the flag value 3, as the recorded "op/3/1" shows.
  ASSERT_TRUE(methods.Register(recorder.Decl("op", kMethodGet, {VT_BSTR})));
  const MethodHandler& handler = methods.methods().at("op").handler;
  const DispParams text{{Variant::Bstr("a")}, {}};
  const DispParams named{{Variant::Bstr("a")}, {DISPID_PROPERTYPUT}};
  const DispParams two{{Variant::Bstr("a"), Variant::Bstr("b")}, {}};
  const DispParams number{{Variant::I4(1)}, {}};
  struct Case {
    uint16_t flags;
    const DispParams* params;
    HRESULT hr;
  } cases[] = {
      {3, &text, S_OK},
      {1, &number, DISP_E_MEMBERNOTFOUND},
      {3, &named, DISP_E_BADPARAMCOUNT},
      {3, &two, DISP_E_BADPARAMCOUNT},
      {3, &number, DISP_E_TYPEMISMATCH},
  };
  // Each refusal comes from the first rule it breaks, in order. Flags 1 are refused before the
  // wrong type is examined, a named argument counts as a wrong count, and the type is checked
  // last.
  for (const Case& c : cases) {
    Variant result;
    EXPECT_EQ(handler(c.flags, *c.params, &result), c.hr);
    EXPECT_EQ(result.vt, c.hr == S_OK ? VT_BSTR : VT_EMPTY) << "a refused call leaves no result";
  }
  // Only the one call that passed every rule reached the handler.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"op/3/1"}));
}

TEST(Registration, ADuplicateNameIsRefusedAndLoggedAndNothingIsAddedOnceFrozen) {
  Shared shared;
  ExternalMethods methods(shared.shared.operations);
  Recorder recorder;
  EXPECT_TRUE(methods.Register(recorder.Decl("op", kMethodGet)));
  // The second declaration differs only in kind and is still refused, so the first kind,
  // kMethodGet, stays.
  EXPECT_FALSE(methods.Register(recorder.Decl("op", kMethod)));
  // A table with one new and one taken name adds the new one and reports the refusal.
  EXPECT_FALSE(methods.Register(OperationTable{recorder.Decl("other"), recorder.Decl("op")}));
  HtmlExternal external;
  external.SetMethods(&methods);
  // SetMethods froze the table, so the late registration below is refused and logged.
  EXPECT_TRUE(methods.frozen());
  EXPECT_FALSE(methods.Register(recorder.Decl("late")));
  // The two entries are op and other, and op sorts first, so id 1 reaches op.
  EXPECT_EQ(external.DispatchTableSize(), 2u);
  EXPECT_EQ(external.InvokeKind(0), 3) << "the first registration of \"op\" stays";
  ASSERT_EQ(external.InvokeEx(1, 3, {}, nullptr), S_OK);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"op/3/0"}));
  const std::string log = ReadFile(shared.shared.logger->path());
  EXPECT_NE(log.find("ERROR] Operation op refused: the name is already registered\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR] Operation late refused: the table is frozen\n"), std::string::npos);
}

TEST(Registration, AThrowingHandlerIsLoggedAndAnsweredWithEFail) {
  Shared shared;
  ExternalMethods methods(shared.shared.operations);
  ASSERT_TRUE(
      methods.Register(OperationDecl{"breaks",
                                     kMethod,
                                     {},
                                     "EMBreaks",
                                     [](OperationContext&, const ScriptArgs&, Variant*) -> HRESULT {
                                       throw std::runtime_error("no disk");
                                     }}));
  Variant result;
  // The entry line is logged before the checks and the handler run, so it appears even though the
  // handler throws. The exception text goes into an ERROR line and the call answers E_FAIL.
  EXPECT_EQ(methods.methods().at("breaks").handler(1, {}, &result), E_FAIL);
  const std::string log = ReadFile(shared.shared.logger->path());
  EXPECT_NE(log.find("DEBUG] EMBreaks\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR] breaks failed: no disk\n"), std::string::npos) << log;
}

TEST(OperationContextState, ZipProgressReachesTheInstallCountersAndErrorsAndFlagsAreKept) {
  Shared shared;
  OperationContext& context = *shared.shared.operations;
  // Progress of 250 out of 1000 is stored as a current value of 25, and the total stays 1000.
  context.zip_reporter().Progress(250, 1000);
  EXPECT_EQ(context.properties().GetInstallCurrent(), 25);
  EXPECT_EQ(context.properties().GetInstallTotal(), 1000);
  context.zip_reporter().Error(28);
  EXPECT_EQ(context.zip_error(), 28);
  context.SetStopRequested(true);
  context.SetSizeProbe(true);
  EXPECT_TRUE(context.stop_requested());
  EXPECT_TRUE(context.size_probe());
}

}  // namespace
}  // namespace launchweave::htmlui
