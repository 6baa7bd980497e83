/*
 * Tests the registry operations through the page's calling path. Call runs an operation by its
 * script name with Variant arguments. Each test then checks the returned value, the hive fetched
 * in SetUp and the log lines through Logged. The StartRegApps fixture writes a resume record and
 * two registrations below a guid key in the 32-bit view. Its Record method registers the table
 * again with a recording launcher and calls startRegApps directly, so no program runs.
 */
#include "operations/registry_operations.h"

#include "operations/operation_test_fixture.h"
#include "operations/resume_operations.h"
#include "platform/registry_hive.h"
#include "support/registry.h"

namespace launchweave::operations::testing {
namespace {

using platform::RegRoot;
using platform::RegView;

class RegistryOperations : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    hive_ = platform::RegistryHive::Default();
    ASSERT_TRUE(hive_);
  }
  void Put(RegRoot root, const std::string& key, RegView view, const std::string& name,
           uint32_t type, const std::vector<uint8_t>& data) {
    ASSERT_EQ(hive_->SetValue(root, key, view, name, type, data), platform::kErrorSuccess);
  }
  void PutText(const std::string& key, const std::string& name, const std::string& text,
               RegView view = RegView::k64, RegRoot root = RegRoot::kLocalMachine) {
    // Defaults to the local machine root in the 64-bit view, which getDataFromReg tries first.
    Put(root, key, view, name, platform::kRegSz, platform::RegStringData(text));
  }
  bool HasKey(RegRoot root, const std::string& key, RegView view) {
    return hive_->KeyExists(root, key, view) == platform::kErrorSuccess;
  }
  std::shared_ptr<platform::RegistryHive> hive_;
};

TEST_F(RegistryOperations, GetDataFromRegReadsEachTypeAndView) {
  const std::string key = "SOFTWARE\\Vendor\\App";
  Put(RegRoot::kLocalMachine, key, RegView::k64, "Release", platform::kRegDword,
      platform::RegDwordData(528040));
  // 0xFFFFFFFF is stored as a DWORD and must read back as the signed decimal "-1".
  Put(RegRoot::kLocalMachine, key, RegView::k64, "Minus", platform::kRegDword,
      platform::RegDwordData(0xFFFFFFFFU));
  Put(RegRoot::kLocalMachine, key, RegView::k64, "Multi", platform::kRegMultiSz,
      platform::RegMultiStringData({"first", "second"}));
  Put(RegRoot::kLocalMachine, key, RegView::k64, "Expand", platform::kRegExpandSz,
      platform::RegStringData("%TEMP%\\x"));
  // Exact255 fits the 512-byte page buffer together with its terminator. Long256 is one character
  // over, so it reads as missing and gives "", like a value that does not exist.
  PutText(key, "Exact255", std::string(255, 'a'));
  PutText(key, "Long256", std::string(256, 'b'));
  PutText(key, "Long300", std::string(300, 'c'));
  // Both views hold "Both", and the 64-bit text must win. Only32 exists in the 32-bit view alone
  // and tests the fallback.
  PutText(key, "Both", "from 64");
  PutText(key, "Both", "from 32", RegView::k32);
  PutText(key, "Only32", "thirty-two", RegView::k32);
  PutText("Software\\Mine", "Name", "user value", RegView::k64, RegRoot::kCurrentUser);

  // Roots are accepted in full, abbreviated and lowercase forms, and value names without case. An
  // unknown root such as HKXX and an empty key both give "" rather than an error.
  struct Case {
    const char* key;
    const char* name;
    std::string expected;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", "Release", "528040"},
      {"hklm\\SOFTWARE\\Vendor\\App", "release", "528040"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Minus", "-1"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Multi", "first"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Expand", "%TEMP%\\x"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Exact255", std::string(255, 'a')},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Long256", ""},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Long300", ""},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Both", "from 64"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Only32", "thirty-two"},
      {"HKLM\\SOFTWARE\\Vendor\\App", "Missing", ""},
      {"HKLM\\SOFTWARE\\Vendor\\Nothing", "Release", ""},
      {"HKCU\\Software\\Mine", "Name", "user value"},
      {"HKXX\\SOFTWARE\\Vendor\\App", "Release", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name);
    // Every case answers S_OK; a missing value shows only as the empty string.
    CallResult call = Call("getDataFromReg", {S(c.key), S(c.name)});
    ASSERT_EQ(call.hr, platform::S_OK);
    EXPECT_EQ(call.value, S(c.expected));
  }
  EXPECT_TRUE(
      Logged("EMGetDataFromReg args Release HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App, "
             "Result 528040"));
}

TEST_F(RegistryOperations, SetDataToRegWritesAStringInTheChosenView) {
  // B(true) selects the 64-bit view and B(false) the 32-bit one, so the two writes to the same key
  // do not overwrite each other.
  EXPECT_EQ(
      Call("setDataToReg", {S("HKLM\\SOFTWARE\\Pages\\Record"), S("Lang"), S("de"), B(true)}).hr,
      platform::S_OK);
  EXPECT_EQ(
      Call("setDataToReg", {S("HKLM\\SOFTWARE\\Pages\\Record"), S("Lang"), S("fr"), B(false)}).hr,
      platform::S_OK);
  platform::RegValue value;
  ASSERT_EQ(hive_->QueryValue(RegRoot::kLocalMachine, "SOFTWARE\\Pages\\Record", RegView::k64,
                              "Lang", &value),
            platform::kErrorSuccess);
  EXPECT_EQ(value.type, platform::kRegSz);
  EXPECT_EQ(value.data, platform::RegStringData("de"));
  // Seen from the 64-bit view, the 32-bit write lies under WOW6432Node, which is where the test
  // looks for it.
  ASSERT_EQ(hive_->QueryValue(RegRoot::kLocalMachine, "SOFTWARE\\WOW6432Node\\Pages\\Record",
                              RegView::k64, "Lang", &value),
            platform::kErrorSuccess);
  EXPECT_EQ(value.data, platform::RegStringData("fr"));
  // The flag is logged as -1 for true and 0 for false, and the text arguments appear in reverse
  // order.
  EXPECT_TRUE(Logged("EMSetDataToReg -1, de, Lang, HKLM\\SOFTWARE\\Pages\\Record"));
  EXPECT_TRUE(Logged("EMSetDataToReg 0, fr, Lang, HKLM\\SOFTWARE\\Pages\\Record"));
  // An unknown root writes nothing and still answers S_OK.
  EXPECT_EQ(Call("setDataToReg", {S("NOPE\\Key"), S("a"), S("b"), B(true)}).hr, platform::S_OK);
}

TEST_F(RegistryOperations, DeleteRegKeyLeavesAKeyWithSubkeys) {
  PutText("SOFTWARE\\Del\\Leaf", "v", "1");
  PutText("SOFTWARE\\Del\\Parent\\Child", "v", "1");
  // Leaf has no subkeys and is removed. Parent still holds Child, so it stays, yet the call still
  // answers S_OK and is logged.
  EXPECT_EQ(Call("deleteRegKey", {S("HKLM\\SOFTWARE\\Del\\Leaf"), B(true)}).hr, platform::S_OK);
  EXPECT_EQ(Call("deleteRegKey", {S("HKLM\\SOFTWARE\\Del\\Parent"), B(true)}).hr, platform::S_OK);
  EXPECT_FALSE(HasKey(RegRoot::kLocalMachine, "SOFTWARE\\Del\\Leaf", RegView::k64));
  EXPECT_TRUE(HasKey(RegRoot::kLocalMachine, "SOFTWARE\\Del\\Parent", RegView::k64));
  EXPECT_TRUE(Logged("EMDeleteRegKey -1, HKLM\\SOFTWARE\\Del\\Parent"));
}

TEST_F(RegistryOperations, SearchRegKeyMatchesSuffixesOfKeysHoldingTheValue) {
  const std::string office = "SOFTWARE\\Microsoft\\Office";
  // The tree has four parts. The 16.0 branch holds Path at a matching key. The 15.0 branch holds
  // Path at Other, which hides the matching key below it. The 14.0 branch exists only in the
  // 32-bit view. Holder holds Path at the start key itself.
  PutText(office + "\\16.0\\Word\\InstallRoot", "Path", "C:\\Office16\\");
  PutText(office + "\\15.0\\Excel\\Other", "Path", "x");
  PutText(office + "\\15.0\\Excel\\Other\\Excel\\InstallRoot", "Path", "below a holder");
  PutText(office + "\\14.0\\Visio\\InstallRoot", "Path", "x", RegView::k32);
  PutText("SOFTWARE\\Holder", "Path", "start key itself");
  PutText("SOFTWARE\\Holder\\Word\\InstallRoot", "Path", "x");

  // Traced: for suffix "Excel\InstallRoot", the walk reaches 15.0\Excel\Other and finds Path
  // there. "15.0\Excel\Other" does not end with the suffix, so the walk stops without descending
  // and the result is false.
  struct Case {
    bool is64;
    const char* start;
    const char* suffixes;
    const char* value;
    bool found;
  } cases[] = {
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "Word\\InstallRoot;Excel\\InstallRoot", "path",
       true},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "word\\installroot", "PATH", true},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", ";;Word\\InstallRoot;", "Path", true},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "16.0\\Word\\InstallRoot", "Path", true},
      // The key that holds the value without a matching suffix hides what is below it.
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "Excel\\InstallRoot", "Path", false},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "", "Path", false},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", ";", "Path", false},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "Word\\InstallRoot", "Other", false},
      {true, "HKLM\\SOFTWARE\\Microsoft\\Office", "Visio\\InstallRoot", "Path", false},
      {false, "HKLM\\SOFTWARE\\Microsoft\\Office", "Visio\\InstallRoot", "Path", true},
      {false, "HKLM\\SOFTWARE\\Microsoft\\Office", "Word\\InstallRoot", "Path", false},
      // The start key holds the value: its empty relative path matches nothing.
      {true, "HKLM\\SOFTWARE\\Holder", "Word\\InstallRoot", "Path", false},
      {true, "HKLM\\SOFTWARE\\NoSuchKey", "Word\\InstallRoot", "Path", false},
      {true, "BOGUS\\SOFTWARE\\Microsoft\\Office", "Word\\InstallRoot", "Path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " [" + c.suffixes + "] " + c.value);
    // Value names compare without case, so "path" and "PATH" both find "Path".
    CallResult call = Call("searchRegKey", {B(c.is64), S(c.start), S(c.suffixes), S(c.value)});
    ASSERT_EQ(call.hr, platform::S_OK);
    EXPECT_EQ(call.value, B(c.found));
  }
  EXPECT_TRUE(
      Logged("EMSearchRegKey 1 HKLM\\SOFTWARE\\Microsoft\\Office "
             "Word\\InstallRoot;Excel\\InstallRoot path"));
}

TEST_F(RegistryOperations, BaseRegKeyIsTheFrameworkKey) {
  CallResult call = Call("getBaseRegKey", {});
  // The fixture's install supplies the last two parts of the key, and GetBaseRegKey is also
  // checked directly with other inputs.
  EXPECT_EQ(call.value, S("HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Quillmap\\24"));
  EXPECT_TRUE(
      Logged("EMGetBaseRegKey HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\"
             "Quillmap\\24"));
  EXPECT_EQ(GetBaseRegKey("Other", "7"),
            "HKEY_CURRENT_USER\\SOFTWARE\\Aldmere\\launchweave\\Other\\7");
}

class StartRegApps : public RegistryOperations {
 protected:
  void SetUp() override {
    RegistryOperations::SetUp();
    manager_ = GetBaseRegKey("Quillmap", "24.1.0") + "\\ResumeManager";
    registry::WriteText(manager_, "folder", "/var/setup", false);
    // false writes the 32-bit view; the record reader still finds the values because it falls back
    // from 64 to 32 bits.
    registry::WriteText(manager_, "guid", kGuid, false);
    // launchOnExit ends with the guid, so the key that gets deleted is exactly the one holding the
    // registrations.
    registry::WriteText(manager_, "launchOnExit", std::string("Vendor\\Launch\\") + kGuid, false);
    const std::string apps = std::string("Software\\Vendor\\Launch\\") + kGuid;
    PutText(apps, "regApp1", "\"/opt/first app/run\" --one \"two words\"", RegView::k32);
    // "other" lacks the regApp prefix and must not start. The Sub subkey shows that the whole guid
    // tree is deleted, not only its values.
    PutText(apps, "other", "/bin/not-a-regapp", RegView::k32);
    PutText(apps, "regApp2", "/opt/second", RegView::k32);
    PutText(apps + "\\Sub", "x", "y", RegView::k32);
  }
  // Re-registers startRegApps with a launcher that records instead of starting.
  void Record() {
    htmlui::ExternalMethods methods(shared_.operations);
    ASSERT_TRUE(methods.Register(operations::RegistryOperations(
        [this](const std::string& program, const std::string& parameters) {
          started_.push_back(program + "|" + parameters);
          // /opt/second fails on purpose, so the log must show one success and one failure.
          return program == "/opt/second" ? platform::HRESULT_FILE_NOT_FOUND : platform::S_OK;
        })));
    platform::Variant result;
    ASSERT_EQ(methods.methods().at("startRegApps").handler(platform::DISPATCH_METHOD, {}, &result),
              platform::S_OK);
  }
  static constexpr char kGuid[] = "{0A1B2C3D-0000-1111-2222-333344445555}";
  std::string manager_;
  std::vector<std::string> started_;
};

TEST_F(StartRegApps, AResumedRunStartsTheRegisteredProgramsAndRemovesThem) {
  // RESUME=INSTALLING makes the resume mode other than none, so the record is read instead of
  // deleted.
  SetArguments({"run=1", "RESUME=INSTALLING"});
  Record();
  // The program arrives unquoted, and the parameters keep a leading blank for each argument. "two
  // words" stays quoted as a single argument.
  EXPECT_EQ(started_,
            (std::vector<std::string>{"/opt/first app/run| --one \"two words\"", "/opt/second|"}));
  EXPECT_FALSE(HasKey(RegRoot::kLocalMachine, std::string("Software\\Vendor\\Launch\\") + kGuid,
                      RegView::k32));
  // Only the guid key is removed; its parent stays.
  EXPECT_TRUE(HasKey(RegRoot::kLocalMachine, "Software\\Vendor\\Launch", RegView::k32));
  EXPECT_TRUE(Logged("EMStartRegApps"));
  EXPECT_TRUE(
      Logged("EMStartRegApps: \"/opt/first app/run\" --one \"two words\" with result "
             "success"));
  EXPECT_TRUE(Logged("EMStartRegApps: /opt/second with result failed"));
}

TEST_F(StartRegApps, AFirstRunDeletesTheRecordAndStartsNothing) {
  // Without a RESUME argument the record key is deleted, so guid can no longer be read, and the
  // registrations are left alone.
  Record();
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(registry::ReadText(manager_, "guid"));
  EXPECT_TRUE(HasKey(RegRoot::kLocalMachine, std::string("Software\\Vendor\\Launch\\") + kGuid,
                     RegView::k32));
}

TEST(RegAppsParentKey, IsTheKeyAboveTheGuid) {
  ResumeManagerRecord record;
  record.guid = "{G}";
  record.launch_on_exit = "Vendor\\Launch\\{G}";
  // The guid is found and the backslash before it dropped. A launchOnExit without the guid gives
  // the bare "Software\".
  EXPECT_EQ(RegAppsParentKey(record), "Software\\Vendor\\Launch");
  record.launch_on_exit = "Vendor\\Elsewhere";
  EXPECT_EQ(RegAppsParentKey(record), "Software\\");
}

}  // namespace
}  // namespace launchweave::operations::testing
