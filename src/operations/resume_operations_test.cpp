/*
 * Checks the resume operations through the OperationTest fixture. runAfterReboot and
 * undoRunAfterReboot are checked against the registry that platform::RegistryHive::Default()
 * serves. getResumeMode is checked against command lines set with SetArguments, and the run-once
 * naming helpers are called directly. ReadResumeManagerRecord is checked against values written
 * under the fixture's framework key. Each case reads the registry back afterwards, so it sees what
 * was stored and not only what the handler answered.
 */
#include "operations/resume_operations.h"

#include <sys/stat.h>

#include "operations/operation_test_fixture.h"
#include "platform/registry_hive.h"
#include "support/registry.h"

namespace launchweave::operations::testing {
namespace {

using platform::RegRoot;
using platform::RegView;
// The same RunOnce key as kRunOnceKey without its hive prefix, because QueryValue takes the root
// as a separate argument.
const char kRunOncePath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

class ResumeOperations : public OperationTest {
 protected:
  // Reads the "Quillmap_24" value in one view; nullopt means the query failed, which these tests
  // take as no registration in that view. A value of another type fails the test but is still
  // returned as text.
  std::optional<std::string> RunOnceValue(RegView view) {
    platform::RegValue value;
    if (platform::RegistryHive::Default()->QueryValue(RegRoot::kLocalMachine, kRunOncePath, view,
                                                      "Quillmap_24",
                                                      &value) != platform::kErrorSuccess) {
      return std::nullopt;
    }
    EXPECT_EQ(value.type, platform::kRegSz);
    return platform::RegDataAsString(value.data);
  }
  // The resume manager key that ReadResumeManagerRecord is expected to report in key_path.
  std::string Manager() { return shared_.context->framework_key() + "\\ResumeManager"; }
};

TEST_F(ResumeOperations, RunAfterRebootRegistersTheStartedFileWithTheMode) {
  // The shortcut argument is the started file that the run-once command quotes; the value queried
  // is "Quillmap_24", so the fixture's product id and version must yield that name.
  SetArguments({"run=1", "shortcut=/home/user/Downloads/Quillmap Setup"});
  EXPECT_EQ(Call("runAfterReboot", {S("INSTALLING")}).hr, platform::S_OK);
  EXPECT_EQ(RunOnceValue(RegView::k64),
            "\"/home/user/Downloads/Quillmap Setup\" RESUME=INSTALLING");
  EXPECT_FALSE(RunOnceValue(RegView::k32)) << "the 64-bit view only";
  // Both the bare operation name and the name followed by its mode are expected in the log.
  EXPECT_TRUE(Logged("EMRunAfterReboot"));
  EXPECT_TRUE(Logged("EMRunAfterReboot INSTALLING"));

  EXPECT_EQ(Call("undoRunAfterReboot", {}).hr, platform::S_OK);
  EXPECT_FALSE(RunOnceValue(RegView::k64));
  EXPECT_TRUE(Logged("EMUndoRunAfterReboot"));
  EXPECT_EQ(Call("undoRunAfterReboot", {}).hr, platform::S_OK) << "nothing left to undo";
}

TEST_F(ResumeOperations, UndoLeavesOtherRegistrationsAlone) {
  // A sibling value in the same RunOnce key; undo must delete only the product's own value.
  registry::WriteText(kRunOnceKey, "Other_1", "/bin/true", true);
  EXPECT_EQ(Call("undoRunAfterReboot", {}).hr, platform::S_OK);
  EXPECT_EQ(registry::ReadText(kRunOnceKey, "Other_1"), "/bin/true");
}

// Expected modes: 0 without a resume argument, 1 for DOWNLOADING and 2 for INSTALLING. Name and
// value match in any case, and the first RESUME wins when two are given. A trailing space makes
// the value unknown, which gives 0.
TEST_F(ResumeOperations, ResumeModeComesFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int mode;
  } cases[] = {
      {{}, 0},
      {{"run=1", "RESUME=DOWNLOADING"}, 1},
      {{"run=1", "resume=downloading"}, 1},
      {{"run=1", "RESUME=installing", "RESUME=DOWNLOADING"}, 2},
      {{"run=1", "RESUME=INSTALLING "}, 0},
  };
  for (const Case& c : cases) {
    SetArguments(c.args);
    EXPECT_EQ(Call("getResumeMode", {}).value, I(c.mode)) << c.args.size();
  }
}

TEST(RunOnceNames, ValueNameAndCommand) {
  // Only the version's first dot-separated part is kept, so "24.1.0" gives 24; a version with no
  // dot is used whole.
  EXPECT_EQ(RunOnceValueName("Quillmap", "24.1.0"), "Quillmap_24");
  EXPECT_EQ(RunOnceValueName("Quillmap", "7"), "Quillmap_7");
  // The started file is double-quoted, so a path with a space stays one argument when the resumed
  // command line is split again.
  EXPECT_EQ(RunOnceCommand("/a b/setup", "DOWNLOADING"), "\"/a b/setup\" RESUME=DOWNLOADING");
}

// In "complete", tempfolder2 is missing, so reading stops there and "/t3" is never collected.
// launchOnExit is optional, while folder and guid are both needed for a valid record.
TEST_F(ResumeOperations, ResumeManagerRecord) {
  const std::string key = Manager();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> values;
    bool resumed;
    bool valid;
    std::vector<std::string> temp_folders;
  } cases[] = {
      {"complete",
       {{"folder", "/srv/f"},
        {"guid", "{G}"},
        {"launchOnExit", "L\\{G}"},
        {"tempfolder0", "/t0"},
        {"tempfolder1", "/t1"},
        {"tempfolder3", "/t3"}},
       true,
       true,
       {"/t0", "/t1"}},
      {"without launchOnExit", {{"folder", "/srv/f"}, {"guid", "{G}"}}, true, true, {}},
      {"guid but no folder", {{"guid", "{G}"}}, true, false, {}},
      {"folder but no guid", {{"folder", "/srv/f"}}, true, false, {}},
      {"first run", {{"folder", "/srv/f"}, {"guid", "{G}"}}, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty key, so values left by the previous case cannot make this one
    // valid.
    registry::DeleteKey(key, false);
    for (const auto& [name, data] : c.values) registry::WriteText(key, name, data, false);
    ResumeManagerRecord record =
        ReadResumeManagerRecord(shared_.context->framework_key(), c.resumed);
    EXPECT_EQ(record.valid, c.valid);
    // key_path is filled in whether or not the record is valid, first runs included.
    EXPECT_EQ(record.key_path, key);
    EXPECT_EQ(record.temp_folders, c.temp_folders);
    // guid and folder are compared only for valid records; an invalid record may hold partial
    // values.
    if (c.valid) {
      EXPECT_EQ(record.guid, "{G}");
      EXPECT_EQ(record.folder, "/srv/f");
    }
    // A run that is not resumed removes the record of an earlier installation.
    EXPECT_EQ(registry::ReadText(key, "folder").has_value(),
              c.resumed && std::string(c.what) != "guid but no folder");
  }
}

}  // namespace
}  // namespace launchweave::operations::testing
